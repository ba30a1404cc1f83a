// Shared by the driver tests: a message file whose block n reads "MSG n",
// and what the run showed of it.
#pragma once

#include <string>

#include "support/fake_platform.h"

namespace drivertest {

inline void writeMessageFixture(fake::FakePlatform& fake) {
    std::string text = "driver test messages\r\n";
    for (int n = 1; n <= 41; ++n)
        text += "[" + std::to_string(n) + "]\r\nMSG " + std::to_string(n) + "\r\n";
    fake.writeFile("Korvo/Khelp.txt", text);
}

// How many message blocks the log shows.
inline int messagesShown(const std::string& log) {
    int count = 0;
    for (std::size_t at = log.find("MSG "); at != std::string::npos; at = log.find("MSG ", at + 1))
        ++count;
    return count;
}

inline bool shown(const std::string& log, int message) {
    return log.find("MSG " + std::to_string(message) + "\n") != std::string::npos;
}

}  // namespace drivertest
