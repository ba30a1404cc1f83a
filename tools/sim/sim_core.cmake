# The simulator's parts that build for every host (the controller, the
# switch box, the PC's side of the bus, the COM port server, the options),
# as kfetch_sim_core; included by tools/sim/CMakeLists.txt and by the
# Windows build, whose kfetch-sim is the Linux one.
set(sim_dir ${CMAKE_SOURCE_DIR}/tools/sim)
add_library(kfetch_sim_core STATIC
  ${sim_dir}/com_port.cpp
  ${sim_dir}/com_port_server.cpp
  ${sim_dir}/controller.cpp
  ${sim_dir}/line_queue.cpp
  ${sim_dir}/log_lines.cpp
  ${sim_dir}/pc_bus.cpp
  ${sim_dir}/sample_program.cpp
  ${sim_dir}/sim_options.cpp
  ${sim_dir}/switch_box.cpp)
target_include_directories(kfetch_sim_core PUBLIC ${CMAKE_SOURCE_DIR}/tools)
target_link_libraries(kfetch_sim_core PUBLIC kfetch_pc_model)
