# The parts of the PC model that kfetch-sim shares, as their own library;
# included by the Linux build and the Windows build alike.
set(pc_model_sources
  ${CMAKE_SOURCE_DIR}/src/platform/uart/uart_model.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/ports/bus_codec.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/network/telnet_codec.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/network/com_port_client.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/network/net_address.cpp)
add_library(kfetch_pc_model STATIC ${pc_model_sources})
target_include_directories(kfetch_pc_model PUBLIC ${CMAKE_SOURCE_DIR}/src)
