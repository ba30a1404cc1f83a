// Small helpers of the DOS file tests on both hosts.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/files/dos_files.h"

namespace dos_file_helpers {

// The host path of a DOS name that must map.
inline std::string hostOf(std::string_view dos) {
    int error = 0;
    const std::string host = platform::hostPath(dos, &error);
    EXPECT_EQ(error, 0) << dos;
    return host;
}

inline std::string readFirstLine(std::string_view dos) {
    platform::TextFile file;
    platform::openForReading(file, dos);
    std::string line = platform::readLine(file);
    platform::closeFile(file);
    return line;
}

}  // namespace dos_file_helpers
