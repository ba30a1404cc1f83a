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

set(KFETCH_WINDOWS_HOST_DIR ${CMAKE_SOURCE_DIR}/src/platform/windows)
# The host is whole once it has its start-up; until then its device files
# are checked on their own (tests/platform/windows) and kfetch.exe is not built.
if(EXISTS ${KFETCH_WINDOWS_HOST_DIR}/startup.cpp)
  # The PC model (the platform folder's own files) under the Windows host.
  file(GLOB pc_sources CONFIGURE_DEPENDS src/platform/*/*.cpp)
  list(FILTER pc_sources EXCLUDE REGEX "/src/platform/(linux|windows|posix)/")
  list(REMOVE_ITEM pc_sources ${pc_model_sources})
  file(GLOB windows_host_sources CONFIGURE_DEPENDS ${KFETCH_WINDOWS_HOST_DIR}/*.cpp)
  list(FILTER windows_host_sources EXCLUDE REGEX "/startup\\.cpp$")
  add_library(kfetch_platform STATIC ${pc_sources} ${windows_host_sources})
  target_include_directories(kfetch_platform PUBLIC src)
  # winmm: the 1 ms timer resolution of the clock; ws2_32: TCP streams (the bus over TCP).
  target_link_libraries(kfetch_platform PUBLIC kfetch_pc_model winmm ws2_32)

  file(GLOB program_sources CONFIGURE_DEPENDS
    src/console/*.cpp src/link/*.cpp src/errors/*.cpp src/driver/*.cpp)
  list(FILTER program_sources EXCLUDE REGEX "src/driver/main\\.cpp$")
  add_library(kfetch_program STATIC ${program_sources})
  target_link_libraries(kfetch_program PUBLIC kfetch_platform)

  file(GLOB windows_startup CONFIGURE_DEPENDS ${KFETCH_WINDOWS_HOST_DIR}/startup.cpp)
  add_executable(kfetch src/driver/main.cpp ${windows_startup})
  target_link_libraries(kfetch PRIVATE kfetch_program)
  # kfetch.exe at the top of the build tree, as in the package.
  set_target_properties(kfetch PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
else()
  message(STATUS "No Windows host yet (${KFETCH_WINDOWS_HOST_DIR}): building the portable parts only")
  # The PC model's parts that build for Windows today.
  add_library(kfetch_pc_portable STATIC
    src/platform/screen/cp437.cpp
    src/platform/screen/key_decoder.cpp
    src/platform/screen/text_screen.cpp)
  target_include_directories(kfetch_pc_portable PUBLIC src)
  target_link_libraries(kfetch_pc_portable PUBLIC kfetch_pc_model)
endif()

# The simulator's parts that build for Windows (its host is Linux's).
add_library(kfetch_sim_core STATIC
  tools/sim/com_port.cpp
  tools/sim/com_port_server.cpp
  tools/sim/controller.cpp
  tools/sim/line_queue.cpp
  tools/sim/log_lines.cpp
  tools/sim/pc_bus.cpp
  tools/sim/sample_program.cpp
  tools/sim/sim_options.cpp
  tools/sim/switch_box.cpp)
target_include_directories(kfetch_sim_core PUBLIC tools)
target_link_libraries(kfetch_sim_core PUBLIC kfetch_pc_model)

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
