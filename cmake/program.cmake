# The program over the platform: its own subsystems (the console, the link
# to the machine, the errors, the driver) as kfetch_program, and kfetch of
# main, the PC model's start-up and the host's start-up steps
# (${host_dir}/startup.cpp).  Included by the Linux build and the Windows
# build alike, each after its kfetch_platform.
file(GLOB program_sources CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/console/*.cpp ${CMAKE_SOURCE_DIR}/src/link/*.cpp
  ${CMAKE_SOURCE_DIR}/src/errors/*.cpp ${CMAKE_SOURCE_DIR}/src/driver/*.cpp)
list(FILTER program_sources EXCLUDE REGEX "/src/driver/main\\.cpp$")
add_library(kfetch_program STATIC ${program_sources})
target_link_libraries(kfetch_program PUBLIC kfetch_platform)

add_executable(kfetch ${CMAKE_SOURCE_DIR}/src/driver/main.cpp ${pc_startup_sources} ${host_dir}/startup.cpp)
target_link_libraries(kfetch PRIVATE kfetch_program)
