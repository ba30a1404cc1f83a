// A recorded platform for tests: scripted keys, recorded tones, delays and
// waits (on a virtual clock), port accesses and direct console output, a temporary drive C,
// and an end of process that throws ProcessEnded instead of exiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/devices.h"

namespace fake {

// Thrown where the real platform would end the process.
struct ProcessEnded {
    int status;
};

struct PortAccess {
    bool write;
    std::uint16_t address;
    std::uint8_t value;
    bool operator==(const PortAccess&) const = default;
};
inline PortAccess in(std::uint16_t a, std::uint8_t v) { return {false, a, v}; }
inline PortAccess out(std::uint16_t a, std::uint8_t v) { return {true, a, v}; }

// One event in time order: a tone start (hz), a tone stop (hz 0) or a delay.
struct Event {
    enum Kind { toneStart, toneStop, delay } kind;
    unsigned value;
    bool operator==(const Event&) const = default;
};

class FakePlatform {
public:
    FakePlatform();   // installs itself; drive C is a fresh temporary folder, also the current directory
    ~FakePlatform();  // removes the folder, restores the previous current directory
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;

    // Keys: bytes typed ahead, in order; a Key with ch 0 gives 0 then its scan code.
    void typeKeys(std::string_view bytes);
    void typeKey(platform::Key key);
    // Keys that appear once a number of keyPressed/readKey calls have found none
    // (lets a test press a key "during" a wait).  Counted per empty keyPressed
    // call; a key test that sleeps (a wait for nothing but a key) lasts until
    // the next of them comes.
    void typeKeyAfterPolls(std::uint8_t ch, long emptyPolls);
    std::size_t keysLeft() const { return keys.size(); }
    // Input that is not a terminal: once the keys typed so far are taken, it
    // has ended for good.
    void endInputAfterKeys() { inputEndsAfterKeys = true; }
    unsigned long keyWaitMs = 0;  // virtual time slept in key waits
    long keyWaits = 0;            // key tests that could sleep
    int inputEndNotes = 0;        // times the operator was told that input ended

    // Ports: every access is recorded; reads are answered by `device`
    // (default: 0xFF, as absent hardware), writes passed to it too.
    std::vector<PortAccess> ports;
    std::function<std::uint8_t(std::uint16_t)> readDevice;
    std::function<void(std::uint16_t, std::uint8_t)> writeDevice;

    std::vector<Event> events;  // tones and delays

    // The clock: virtual time, moved on by the delays and the waits alone.
    // A wait looks at its handles for real without blocking: an event on
    // one ends it at once, else its whole timeout passes.  `duringWait`
    // runs at the start of each wait (a byte can "arrive" during it).
    struct Wait {
        std::chrono::nanoseconds timeout;
        std::vector<platform::WaitHandle> handles;
        bool woken;  // ended at once by an event
    };
    std::chrono::steady_clock::time_point now{};
    std::vector<Wait> waits;
    std::vector<std::chrono::nanoseconds> spins;  // time kept by spinning, not sleeping
    std::function<void()> duringWait;
    std::string consoleOut;  // DOS direct console output
    std::string log;         // plain text the program wrote ('\n' at line breaks)
    unsigned bells = 0;
    int shows = 0;                 // times the screen was shown
    bool terminalResized = false;  // the display wants the screen again (cleared by showing it)
    // The status row: each text given to the display (`final` at the end of
    // the run); plainDisplay: the display is one of plain lines.
    struct StatusShown {
        std::string text;
        bool final;
        std::chrono::steady_clock::time_point at;
    };
    std::vector<StatusShown> statusShown;
    bool plainDisplay = false;

    std::filesystem::path driveC;  // host folder of drive C
    // Writes a file under drive C (relative host path), creating folders.
    void writeFile(const std::filesystem::path& relative, std::string_view bytes);
    std::string readFile(const std::filesystem::path& relative) const;
    bool exists(const std::filesystem::path& relative) const;
    // Puts the shipped message file at C:\Korvo\Khelp.txt.
    void installMessageFile();

    // Total milliseconds of recorded delays, and the list of delays alone.
    unsigned long delayTotal() const;
    std::vector<unsigned> delays() const;

    // internal
    std::deque<platform::Key> keys;
    std::deque<std::pair<long, platform::Key>> laterKeys;
    long emptyPolls = 0;
    long idlePolls = 0;  // key tests in a row that found nothing and nothing to come
    bool inputEndsAfterKeys = false;

private:
    std::filesystem::path previousCwd_;
};

// Runs `body` and returns the status it ended the process with; fails the
// test if it returned normally.
int runToEnd(const std::function<void()>& body);

}  // namespace fake
