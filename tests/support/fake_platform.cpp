/*
 * Replaces the machine for a test: keys come from queues, and output, tones, delays, waits and
 * port accesses are recorded in one FakePlatform. The device classes hold no state and reach that
 * object through current, which its constructor sets and its destructor clears. Time is virtual
 * and moves by what the program sleeps, spins or waits. Files live in a temporary folder that
 * serves as drive C, and the end of the program is an exception that runToEnd catches.
 */
#include "support/fake_platform.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/files/dos_files.h"
#include "platform/watch/line_watch.h"
#include "platform/process/startup.h"
#include "support/temp_folder.h"

namespace fake {

namespace {

// Not owned. The devices use it without a check, so they may be called only while a FakePlatform
// lives, and just one may live at a time.
FakePlatform* current = nullptr;

// Thrown when the program waits for a key that the test never typed.
struct NoKeyLeft {};

// A wait for a key that will never come fails the test instead of hanging it.
constexpr long hopelessPolls = 20'000'000;

// Keys in the queue keys are ready at once; those in laterKeys become ready after a number of
// empty polls, or earlier when the program waits or reads.
class Keys final : public platform::Keyboard {
public:
    bool keyWaiting() override {
        FakePlatform& f = *current;
        if (f.keys.empty() && f.laterKeys.empty() && ++f.idlePolls > hopelessPolls) {
            // Cleared before the throw, so that a later wait gets the full allowance again.
            f.idlePolls = 0;
            ADD_FAILURE() << "the program waits for a key that the test never typed";
            throw NoKeyLeft{};
        }
        if (f.keys.empty() && !f.laterKeys.empty()) {
            // Counts polls that find no ready key. With a count of 3, the third such poll moves
            // the key over and already reports it; the count then restarts for the next later key.
            ++f.emptyPolls;
            if (f.emptyPolls >= f.laterKeys.front().first) {
                f.keys.push_back(f.laterKeys.front().second);
                f.laterKeys.pop_front();
                f.emptyPolls = 0;
            }
        }
        return !f.keys.empty();
    }
    // Sleeps in virtual time only (the step is added to keyWaitMs) and lasts
    // until the next key typed for later, if there is one.
    bool awaitKey(std::chrono::milliseconds timeout) override {
        FakePlatform& f = *current;
        f.keyWaitMs += static_cast<unsigned long>(timeout.count());
        ++f.keyWaits;
        if (f.keys.empty() && !f.laterKeys.empty()) {
            f.keys.push_back(f.laterKeys.front().second);
            f.laterKeys.pop_front();
            f.emptyPolls = 0;
        }
        // With no key left this counts as an idle poll, so a program that waits in a loop also
        // ends in the failure above.
        return keyWaiting();
    }
    bool inputEnded() const override {
        const FakePlatform& f = *current;
        return f.inputEndsAfterKeys && f.keys.empty() && f.laterKeys.empty();
    }
    void noteInputEnded() override { ++current->inputEndNotes; }
    platform::Key takeKey() override {
        FakePlatform& f = *current;
        // A read that blocks would last until the key comes, so the remaining polls of a later key
        // are skipped.
        if (f.keys.empty() && !f.laterKeys.empty()) {
            f.keys.push_back(f.laterKeys.front().second);
            f.laterKeys.pop_front();
        }
        if (f.keys.empty()) {
            ADD_FAILURE() << "the program waits for a key that the test never typed";
            throw NoKeyLeft{};
        }
        const platform::Key key = f.keys.front();
        f.keys.pop_front();
        f.idlePolls = 0;
        return key;
    }
};

class Log final : public platform::Display {
public:
    void text(std::string_view cp437) override { current->log.append(cp437); }
    void lineBreak() override { current->log += '\n'; }
    void show(const platform::TextScreen&) override {
        ++current->shows;
        // Showing the screen answers the resize, so needsShowing turns false until the test sets
        // the flag again.
        current->terminalResized = false;
    }
    bool needsShowing() const override { return current->terminalResized; }
    void bell() override { ++current->bells; }
    void showStatus(std::string_view text, bool final) override {
        current->statusShown.push_back({std::string(text), final, current->now});
    }
    bool plainLines() const override { return current->plainDisplay; }
};

// Tones go into the same list as the clock's delays, so a test can see how they follow one
// another.
class Tones final : public platform::Speaker {
public:
    void startTone(unsigned hz) override { current->events.push_back({Event::toneStart, hz}); }
    void stopTone() override { current->events.push_back({Event::toneStop, 0}); }
};

class VirtualClock final : public platform::Clock {
public:
    void sleepMs(unsigned ms) override {
        current->events.push_back({Event::delay, ms});
        current->now += std::chrono::milliseconds(ms);
    }
    std::chrono::steady_clock::time_point now() override { return current->now; }
    // Looks at the real handles without blocking and adds the timeout to virtual time only if none
    // was ready. A 50 ms wait with nothing ready moves the clock by 50 ms; one that was woken
    // leaves it alone.
    int waitForEvents(platform::Watch* watches, std::size_t count, std::chrono::nanoseconds timeout) override {
        FakePlatform& f = *current;
        // Runs before the handles are looked at, so whatever the test does here can still wake
        // this very wait.
        if (f.duringWait)
            f.duringWait();
        FakePlatform::Wait wait{timeout, {}, false};
        for (std::size_t i = 0; i < count; ++i)
            wait.handles.push_back(watches[i].handle);
        const int ready =
            count == 0 ? 0 : platform::waitIgnoringTermination(watches, count, std::chrono::nanoseconds{0});
        wait.woken = ready > 0;
        if (!wait.woken && timeout.count() > 0)
            f.now += timeout;
        f.waits.push_back(std::move(wait));
        return ready;
    }
    void spinUntil(std::chrono::steady_clock::time_point until) override {
        // A moment already past leaves no entry and never turns the clock back.
        if (current->now < until) {
            current->spins.push_back(until - current->now);
            current->now = until;
        }
    }
};

class Ports final : public platform::PortBackend {
public:
    std::uint8_t in(std::uint16_t address) override {
        // Without a device from the test, reads give 0xFF, as from a PC port where nothing
        // answers.
        const std::uint8_t value = current->readDevice ? current->readDevice(address) : 0xFF;
        current->ports.push_back({false, address, value});
        return value;
    }
    void out(std::uint16_t address, std::uint8_t value) override {
        current->ports.push_back({true, address, value});
        if (current->writeDevice)
            current->writeDevice(address, value);
    }
};

Keys keys;
Log log;
Tones tones;
VirtualClock clock;
Ports portBackend;

void recordConsoleOut(std::uint8_t byte) { current->consoleOut += static_cast<char>(byte); }

// Throws instead of exiting, so the test process lives on and runToEnd can return the status.
[[noreturn]] void throwEnd(int status) { throw ProcessEnded{status}; }

}  // namespace

FakePlatform::FakePlatform() {
    current = this;
    platform::stopLineWatch();
    // Has to be read before the change of folder below; the destructor goes back to it.
    previousCwd_ = std::filesystem::current_path();
    driveC = makeTemporaryFolder("kfetch-test-");
    std::filesystem::current_path(driveC);

    platform::Devices d;
    // Qualified because FakePlatform has members named log and keys, which would be found first.
    d.display = &fake::log;
    d.keyboard = &fake::keys;
    d.speaker = &tones;
    d.clock = &clock;
    d.ports = &portBackend;
    d.consoleOut = recordConsoleOut;
    d.terminate = throwEnd;
    platform::installDevices(d);
    platform::setDriveC(driveC.string());
}

FakePlatform::~FakePlatform() {
    platform::stopLineWatch();
    std::error_code ec;
    // Leaves the folder before it is deleted, since Windows does not remove a current directory.
    // The error code versions keep the destructor from throwing.
    std::filesystem::current_path(previousCwd_, ec);
    std::filesystem::remove_all(driveC, ec);
    // Comes before current is cleared, so no installed device is left that would use the null
    // pointer.
    platform::installDevices(platform::Devices{});
    current = nullptr;
}

void FakePlatform::typeKeys(std::string_view bytes) {
    // The cast keeps bytes above 0x7F positive: '\x84' becomes 132. The scan number is 0, so
    // function and arrow keys need typeKey.
    for (char c : bytes)
        keys.push_back({static_cast<std::uint8_t>(c), 0});
}

void FakePlatform::typeKey(platform::Key key) { keys.push_back(key); }

void FakePlatform::typeKeyAfterPolls(std::uint8_t ch, long polls) { laterKeys.push_back({polls, {ch, 0}}); }

void FakePlatform::writeFile(const std::filesystem::path& relative, std::string_view bytes) {
    const auto path = driveC / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string; exists tells the two apart.
std::string FakePlatform::readFile(const std::filesystem::path& relative) const {
    std::ifstream in(driveC / relative, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool FakePlatform::exists(const std::filesystem::path& relative) const {
    return std::filesystem::exists(driveC / relative);
}

void FakePlatform::installMessageFile() {
    std::ifstream in(std::string(KFETCH_SOURCE_DIR) + "/data/Khelp.txt", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    writeFile("Korvo/Khelp.txt", text.str());
}

// Adds up sleepMs calls in milliseconds; spins and timed waits are recorded elsewhere and do not
// count.
unsigned long FakePlatform::delayTotal() const {
    unsigned long total = 0;
    for (const Event& e : events)
        if (e.kind == Event::delay)
            total += e.value;
    return total;
}

std::vector<unsigned> FakePlatform::delays() const {
    std::vector<unsigned> result;
    for (const Event& e : events)
        if (e.kind == Event::delay)
            result.push_back(e.value);
    return result;
}

// Returns the status the program ended with. A body that simply returns fails the test and gives
// -1; other exceptions, such as NoKeyLeft, pass through.
int runToEnd(const std::function<void()>& body) {
    try {
        body();
    } catch (const ProcessEnded& end) {
        return end.status;
    }
    ADD_FAILURE() << "the run did not end";
    return -1;
}

}  // namespace fake
