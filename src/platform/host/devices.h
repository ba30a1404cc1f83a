// The seam between the PC platform and what stands under it.  The platform's
// services (console, ports, end of process) reach the host only through these
// interfaces, so a test can put recorded or simulated devices underneath.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/host/host_wait.h"

namespace platform {

struct TextScreen;

// A key as the PC BIOS reports it: a character code, or 0 and a scan code.
struct Key {
    std::uint8_t ch = 0;
    std::uint8_t scan = 0;
};

class Keyboard {
public:
    virtual ~Keyboard() = default;
    virtual bool keyWaiting() = 0;  // does not consume
    virtual Key takeKey() = 0;      // waits for a key
    // Sleeps until a key is waiting or `timeout` has passed, whichever comes
    // first, and tells whether a key is waiting (not consumed).  Used where
    // the program does nothing but wait for a key.
    virtual bool awaitKey(std::chrono::milliseconds timeout) = 0;
    // A handle that becomes readable when a key may be waiting, or
    // noWaitHandle; device waits watch it so that a key ends them at once.
    virtual WaitHandle inputHandle() const { return noWaitHandle; }
    // Input that is not a terminal has reached its end: no key will come.
    virtual bool inputEnded() const { return false; }
    // Tells the operator, once, that input ended and that waits for a key
    // now go on as if Space had been pressed.
    virtual void noteInputEnded() {}
};

class Display {
public:
    virtual ~Display() = default;
    // Plain-text log of what the program writes (used when there is no terminal).
    virtual void text(std::string_view cp437) { (void)cp437; }
    virtual void lineBreak() {}
    // Bring the terminal up to date with the screen.
    virtual void show(const TextScreen& screen) { (void)screen; }
    // The terminal needs the screen shown again although it did not change
    // (its size changed).  Called at every key test: must be cheap.
    virtual bool needsShowing() const { return false; }
    // Give the terminal back in its normal mode, leaving the final screen readable.
    virtual void close(const TextScreen& screen) { (void)screen; }
    // Sound one bell where a speaker tone cannot be made.
    virtual void bell() {}
    // The platform's status row, apart from the program's screen: drawn at
    // row 27 (row 26 left empty) while the terminal has at least 27 rows
    // and 80 columns, and put in the terminal's title where it takes one.
    // `final`: the run ends; the row stays in the terminal after close.
    virtual void showStatus(std::string_view text, bool final) {
        (void)text;
        (void) final;
    }
    // Plain lines, no screen (standard output is not a terminal): no row;
    // the status is one summary line on standard error at the end.
    virtual bool plainLines() const { return false; }
};

class Speaker {
public:
    virtual ~Speaker() = default;
    virtual void startTone(unsigned hz) = 0;
    virtual void stopTone() = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual void sleepMs(unsigned ms) = 0;
    // The time, and a wait until one of `watches` has an event or `timeout`
    // passes, as waitForEvents in host_wait.h does (the default: the host's
    // steady clock and that wait).  The pacing of port reads keeps time
    // with these, so that tests can run it on a clock of their own.
    virtual std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }
    virtual int waitForEvents(Watch* watches, std::size_t count, std::chrono::nanoseconds timeout);
    // Keeps time without giving up the processor until `until` (a sleep may
    // end late; where a late wake-up loses data, the pacing spins instead).
    virtual void spinUntil(std::chrono::steady_clock::time_point until) {
        while (now() < until) {
        }
    }
};

// What a backend answers for a run of line status reads: `status`, shown by
// the first `reads` of them (at least one).
struct StatusRun {
    std::uint8_t status = 0xFF;
    unsigned reads = 1;
};

class PortBackend {
public:
    virtual ~PortBackend() = default;
    virtual std::uint8_t in(std::uint16_t address) = 0;
    virtual void out(std::uint16_t address, std::uint8_t value) = 0;
    // Give host devices back; called once at the end of the process.
    virtual void release() {}
    // A handle that becomes readable when the UART at `uartBase` has
    // received, or noWaitHandle when the backend cannot tell; the pacing of
    // empty line status reads sleeps on it.  `receiveEvents` gets what such a
    // sleep saw on it (Watch::seen, 0 when the sleep ran its full time), and
    // readableEvent after a sleep that left it out while bytes gathered.
    virtual WaitHandle receiveHandle(std::uint16_t uartBase) {
        (void)uartBase;
        return noWaitHandle;
    }
    virtual void receiveEvents(std::uint16_t uartBase, unsigned seen) {
        (void)uartBase;
        (void)seen;
    }
    // True when the UART at `uartBase` keeps what arrives until it is read
    // although it cannot announce it (a host line without a wake handle):
    // the pacing may then sleep a few milliseconds without watching it.
    virtual bool receiveKept(std::uint16_t uartBase) {
        (void)uartBase;
        return false;
    }
    // True when the line of the UART at `uartBase` crosses a network: its
    // empty status reads are paced longer (emptyStatusReadNetwork).
    virtual bool receiveCrossesNetwork(std::uint16_t uartBase) {
        (void)uartBase;
        return false;
    }
    // True when a received byte that is not read in time is overwritten by
    // the next one (a real UART without FIFO, read by port instructions).
    virtual bool receiverOverruns() const { return false; }
    // Up to `reads` line status reads at `address` in a row, whose time the
    // pacing has already kept: the status of the first and how many of them
    // it stands for.  A line that keeps what arrives may answer them all
    // with one look when it shows neither a byte nor an error (a byte that
    // comes meanwhile waits and shows at the next look); the device bus asks
    // its far end for them in one request.  By default each read asks.
    virtual StatusRun lineStatusRun(std::uint16_t address, unsigned reads) {
        (void)reads;
        return {in(address), 1};
    }
};

struct Devices {
    Display* display = nullptr;
    Keyboard* keyboard = nullptr;
    Speaker* speaker = nullptr;
    Clock* clock = nullptr;
    PortBackend* ports = nullptr;
    // DOS direct console output of one byte (bypasses the screen).
    void (*consoleOut)(std::uint8_t byte) = nullptr;
    // Ends the process with this status; must not return.
    void (*terminate)(int status) = nullptr;
};

// Puts the devices in place (platform/process/startup.h installs them
// with every room's start values).
void setDevices(const Devices& devices);
const Devices& devices();
// A port access or a delay: key tests on either side of it are not one
// wait for a key.  deviceAccesses counts them.
void noteDeviceAccess();
std::uint32_t deviceAccesses();

// Puts a port backend in place after start-up (the bus connects once the
// terminal is up, so that its failure can be reported cleanly).
void setPortBackend(PortBackend* ports);

}  // namespace platform
