// The pacing of UART line status reads that find no byte, made once where
// readPort reaches the port backend, for every backend alike.
//
// The receive transfer takes the line as silent after a count of status
// reads, not after a time.  So that the count lasts as long on every
// backend and processor, each empty read lasts emptyStatusReadMicros on
// average: it moves a deadline on by that much, and only once the deadline
// has run ahead of the clock by the backend's sleep threshold does the
// thread sleep until it.  Most reads thus make no system call, and the
// processor stays idle while the line is silent.
//
// The clock is read only at a few reads per sleep: the reads in between are
// counted, and their time added in one step.  Where the backend can answer
// many reads with one look (PortBackend::lineStatusRun: a line that keeps
// what arrives), the reads that follow a check are a run, answered at its
// first read; a byte that comes meanwhile waits in the line and shows at
// the next look, a fraction of a millisecond later.  The key tests between
// the reads of a run that follows a sleep which watched the keyboard and saw
// no key do not ask the keyboard again (keyTestsCovered).
#pragma once

#include <chrono>
#include <cstdint>

namespace platform {

class PortBackend;

// 32700 empty reads, the transfer's idle limit, last about 2 seconds.
constexpr std::chrono::microseconds emptyStatusReadMicros{61};
// On a line that crosses a network (rfc2217://, socket://) they last about
// 10 seconds: a gap between two bytes there includes the network's stalls,
// and a TCP segment lost four times in a row (at 200, 400, 800 and 1600 ms
// of retransmission timeout) arrives after 3 s, five times after 6.2 s.
constexpr std::chrono::microseconds emptyStatusReadNetwork{306};

// Sleep thresholds: a read sleeps once the deadline is this far ahead, and
// no sleep lasts longer.
// Before the line has shown any byte (the wait for the machine's answer),
// a line that announces bytes sleeps up to the first, one that only keeps
// them up to the second: no silence is being counted then, and a byte or a
// key ends the sleep at once (a line that only keeps its bytes shows the
// first one up to its sleep late).  Waiting for a machine that does not
// answer thus wakes 10 times a second on a host line.
constexpr std::chrono::milliseconds sleepBeforeAnyByteWoken{100};
constexpr std::chrono::milliseconds sleepBeforeAnyByte{50};
// With a descriptor that announces a byte (a host serial device), a byte
// ends the sleep at once and the kernel buffers the line meanwhile, so the
// sleeps can be long enough to cost next to nothing.  Right after a byte
// they are short (reads come in small bursts while the machine is sending)
// and they grow with the silence, up to the longest: a wait for the machine
// wakes about 60 times a second.  A silence that follows a byte keeps its
// length: the check at its last read sleeps whatever is left of it.
constexpr std::chrono::microseconds sleepAheadWoken{2000};
constexpr std::chrono::microseconds longestSleepWoken{16000};
// On such a line, the first empty read after a byte sleeps until this long
// after it, watching the keyboard but not the line: bytes that come
// meanwhile wait in the kernel and are taken together, so that receiving
// at 9600 bit/s wakes about 50 times a second (about 19 bytes a wake-up),
// not once a byte.  A wake-up costs 50 to 90 us of processor on a virtual
// machine whatever is done in it; at 4 ms, receiving at 9600 bit/s took
// 1.5 % of a core on its wake-ups alone, at 16 ms still 0.65 % on a quiet
// machine.  A byte is thus seen at most this late while the machine is
// sending; a key and the first byte after a silence end a sleep at once.
// The reads that the sleep stood for are counted in its time, so that the
// silence after the last byte keeps its length.
constexpr std::chrono::microseconds gatherAfterByte{20000};
// A line that keeps its bytes but cannot announce them (the Windows comm
// line, whose driver buffers; the bus, whose far end answers runs of reads
// and holds its UART's byte) sleeps this long at most after a byte, so
// that a byte is seen at most this late while the machine sends; its sleeps
// grow with the silence, as the sleeps above, up to the longest
// (longestSleepWoken): a byte after a silence is seen at most as late as
// the silence before it lasted, up to that.
constexpr std::chrono::microseconds sleepAheadKept{4000};
// Without either (the device bus cannot announce a byte; direct port access
// reads a UART whose only buffer is its one receive register), a byte that
// arrives during a sleep waits until it ends, and the next byte overwrites
// it after one character time: 10 bits, 1.04 ms at 9600 bit/s, the fastest
// speed in use.  Half of that leaves the other half for the wake-up.
constexpr std::chrono::microseconds sleepAheadBlind{500};
// A sleep of half a millisecond can end milliseconds late on a busy host.
// Where the receiver overruns (direct port access), the pacing therefore
// keeps time by spinning, not sleeping, for this long after each byte: while
// the machine is sending, no byte is lost to a late wake-up; waits for the
// machine and the silence at the end of a transfer still sleep after it.
constexpr std::chrono::milliseconds spinAfterByte{1000};

// Is `address` the line status register (base + 5) of COM1 to COM4?
bool isLineStatusRegister(std::uint16_t address);

// A read of the line status register at `address`: a read of a run that the
// pacing has granted, or the backend's answer.
std::uint8_t readLineStatus(PortBackend& ports, std::uint16_t address);

// Any other port access or a delay: a run that was under way ends, and the
// next status read asks the backend.  `keysToo` (a write or a delay: the
// program does something else than read the line): key tests ask the
// keyboard again at once.
void endStatusRun(bool keysToo = true);

// A key test: true when it need not ask the keyboard, because the last
// sleep watched it and saw no key, and only the reads and bytes of the
// line came since (a few hundred key tests at most; a key that comes
// meanwhile ends the next sleep at once).
bool keyTestsCovered();

// Called after every read of a line status register.  A status with a
// byte waiting (data ready, and not the 0xFF of an address where nothing
// answers) starts the pacing afresh; any other status paces the read.  A
// sleep watches the backend's receive descriptor for that UART and the
// keyboard, so that a byte or a key ends it at once, and hands what it saw
// on the receive descriptor back to the backend (readable after a gathering
// sleep, which did not watch it).  Time and sleeps are the
// installed Clock's (the host's when none is installed).
void paceLineStatus(PortBackend& ports, std::uint16_t address, std::uint8_t status);

// Forgets the pacing state (done when devices are installed).
void resetStatusPacing();

}  // namespace platform
