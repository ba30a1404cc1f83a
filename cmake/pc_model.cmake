# The PC model: the rooms of src/platform, every folder but the hosts' own
# (linux, windows, posix), portable C++.  Included by the Linux build and
# the Windows build alike, each of which adds its host.

# The parts that kfetch-sim shares, as their own library.
set(pc_model_sources
  ${CMAKE_SOURCE_DIR}/src/platform/uart/uart_model.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/ports/bus_codec.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/network/telnet_codec.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/network/com_port_client.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/network/net_address.cpp)
add_library(kfetch_pc_model STATIC ${pc_model_sources})
target_include_directories(kfetch_pc_model PUBLIC ${CMAKE_SOURCE_DIR}/src)

# The rest of the rooms, for kfetch_platform.  Start-up (the order of the
# host's steps) goes into the executable only, beside the host's steps.
file(GLOB pc_room_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/*/*.cpp)
list(FILTER pc_room_sources EXCLUDE REGEX "/src/platform/(linux|windows|posix)/")
set(pc_startup_sources ${CMAKE_SOURCE_DIR}/src/platform/process/startup.cpp)
list(REMOVE_ITEM pc_room_sources ${pc_model_sources} ${pc_startup_sources})
