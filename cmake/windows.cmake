# The Windows build (64-bit, mingw-w64; see cmake/mingw-w64.cmake and
# scripts/build-windows).  Included by the top-level CMakeLists in place of
# the Linux build: the PC model with the Windows host (src/platform/windows)
# gives kfetch.exe; the portable parts of the PC model and of the simulator
# are built with their unit tests, which ctest runs under wine.  The test of
# kfetch.exe through the bus over TCP needs the Linux kfetch-sim, which
# tests/windows builds for this machine beside the cross build.

if(KFETCH_SANITIZE OR KFETCH_FUZZ)
  message(FATAL_ERROR "KFETCH_SANITIZE and KFETCH_FUZZ are for the Linux build")
endif()

# Nothing but Windows' own DLLs at run time.
add_link_options(-static)

# Every program of this tree runs under wine in the sandbox with the build
# tree's own prefix (made at the first run, about 15 s).
if(NOT KFETCH_WINE_RUN)
  set(KFETCH_WINE_RUN ${CMAKE_SOURCE_DIR}/tests/support/wine-run)
endif()
set(KFETCH_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KFETCH_WINE_RUN} --prefix ${KFETCH_WINE_PREFIX})

include(${CMAKE_SOURCE_DIR}/cmake/pc_model.cmake)

# The PC model under the Windows host (src/platform/windows).
set(host_dir ${CMAKE_SOURCE_DIR}/src/platform/windows)
file(GLOB windows_host_sources CONFIGURE_DEPENDS ${host_dir}/*.cpp)
# The host's start-up steps go with the PC model's start-up into the executable.
list(REMOVE_ITEM windows_host_sources ${host_dir}/startup.cpp)
add_library(kfetch_platform STATIC ${pc_room_sources} ${windows_host_sources})
target_include_directories(kfetch_platform PUBLIC src)
# winmm: the 1 ms timer resolution of the clock; ws2_32: TCP streams (the bus over TCP).
target_link_libraries(kfetch_platform PUBLIC kfetch_pc_model winmm ws2_32)

# The program's own subsystems, and kfetch.exe.
include(${CMAKE_SOURCE_DIR}/cmake/program.cmake)
# kfetch.exe at the top of the build tree, as in the package.
set_target_properties(kfetch PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# The simulator's parts that build for Windows (its host is Linux's).
include(${CMAKE_SOURCE_DIR}/tools/sim/sim_core.cmake)

# kfetch-floor.exe, beside kfetch.exe at the top of the build tree.
add_subdirectory(tools/floor)

# Drive C of the build tree, holding the Windows message file (its usage
# pages name the Windows ports and settings; the other messages are the
# same as data/Khelp.txt).
set(KFETCH_BUILD_DRIVE_C ${CMAKE_BINARY_DIR}/drive_c)
add_custom_command(
  OUTPUT ${KFETCH_BUILD_DRIVE_C}/Korvo/Khelp.txt
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KFETCH_BUILD_DRIVE_C}/Korvo
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/data/windows/Khelp.txt ${KFETCH_BUILD_DRIVE_C}/Korvo/Khelp.txt
  DEPENDS ${CMAKE_SOURCE_DIR}/data/windows/Khelp.txt)
add_custom_target(drive_c ALL DEPENDS ${KFETCH_BUILD_DRIVE_C}/Korvo/Khelp.txt)

if(KFETCH_TESTS)
  enable_testing()
  add_subdirectory(tests/windows)
endif()
add_subdirectory(bench)
