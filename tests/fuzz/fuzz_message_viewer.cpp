// The message file viewer on arbitrary file contents and message numbers.
//
// Input: message number (2 bytes, little-endian), what stands at the
// message file's place (1 byte: 0 a file, 1 nothing, 2 a folder), the count
// of typed-ahead keys (1 byte), the keys, then the file's bytes.
// Enough spaces follow the keys for every page prompt and the final prompt.

#include <cstdint>
#include <filesystem>
#include <string>

#include "console/message_viewer.h"
#include "driver/run.h"
#include "fuzz_input.h"
#include "platform/screen/console.h"
#include "support/fake_platform.h"

namespace {

enum Place : std::uint8_t { aFile, nothing, aFolder };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in{data, size};
    const auto n = static_cast<std::int16_t>(in.word());
    const auto place = static_cast<Place>(in.byte() % 3);
    const std::string keys = in.bytes(in.byte());
    const std::string file = in.rest();

    fake::FakePlatform fake;
    if (place == aFile)
        fake.writeFile("Korvo/Khelp.txt", file);
    else if (place == aFolder)
        std::filesystem::create_directories(fake.driveC / "Korvo/Khelp.txt");
    else
        std::filesystem::create_directories(fake.driveC / "Korvo");
    platform::disableBreakKey();
    kfetch::bindMessageFile(kfetch::messageFileName);
    fake.typeKeys(keys);
    fake.typeKeys(std::string(file.size() / kfetch::linesPerPage + 3, ' '));

    bool ended = false;
    int status = 0;
    try {
        kfetch::showMessage(n);
    } catch (const fake::ProcessEnded& end) {
        ended = true;
        status = end.status;
    }

    switch (place) {
    case aFile:
        // Whatever the file holds, the viewer returns and leaves no key behind.
        fuzz::require(!ended, "a readable message file ended the run");
        fuzz::require(fake.keysLeft() == 0, "keys were left in the keyboard");
        break;
    case nothing:
        fuzz::require(ended && status == 1, "a missing message file did not end the run with status 1");
        break;
    case aFolder:
        fuzz::require(ended && status != 0, "an unreadable message file did not end the run as an error");
        break;
    }
    return 0;
}
