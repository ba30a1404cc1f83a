# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64):
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The programs are linked statically (libstdc++, libgcc, winpthread), so
# that they need no DLL beyond Windows' own.  Programs built here run under
# wine through tests/support/wine-run, which is also the emulator ctest and
# the test discovery start them with.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KFETCH_MINGW_TRIPLET x86_64-w64-mingw32)
# The posix thread model: std::thread and std::mutex (GoogleTest uses them).
find_program(CMAKE_CXX_COMPILER NAMES ${KFETCH_MINGW_TRIPLET}-g++-posix ${KFETCH_MINGW_TRIPLET}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${KFETCH_MINGW_TRIPLET}-gcc-posix ${KFETCH_MINGW_TRIPLET}-gcc)
find_program(CMAKE_RC_COMPILER NAMES ${KFETCH_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KFETCH_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# The top-level CMakeLists gives the runner the build tree's wine prefix.
get_filename_component(KFETCH_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/../tests/support/wine-run ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KFETCH_WINE_RUN})
