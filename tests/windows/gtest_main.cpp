// GoogleTest's main for the Windows test programs.  Standard output is put
// in binary mode: the test list that ctest reads must end its lines in LF
// alone, as on Linux.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

int main(int argc, char** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
