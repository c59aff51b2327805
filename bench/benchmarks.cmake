# Benchmarks: the floor cartridge, and the cost split of an emulated frame.
find_package(benchmark REQUIRED)

# The floor cartridge is assembled from source; no binary is kept.
find_program(SDASGB sdasgb REQUIRED)
find_program(SDLDGB sdldgb REQUIRED)
find_program(MAKEBIN makebin REQUIRED)
set(floor_rom ${CMAKE_CURRENT_BINARY_DIR}/floor.gb)
add_custom_command(
  OUTPUT ${floor_rom}
  COMMAND ${SDASGB} -o floor.rel ${CMAKE_CURRENT_SOURCE_DIR}/floor.s
  COMMAND ${SDLDGB} -n -i floor.ihx floor.rel
  COMMAND ${MAKEBIN} -Z -yn FLOOR floor.ihx ${floor_rom}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/floor.s
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  COMMENT "Assembling the floor cartridge"
  VERBATIM)
add_custom_target(floor_cartridge ALL DEPENDS ${floor_rom})

add_executable(lumacart_bench core_bench.cpp)
target_link_libraries(lumacart_bench PRIVATE lumacart_machine_state lumacart_holds benchmark::benchmark)
target_compile_definitions(lumacart_bench PRIVATE
  LUMACART_CPU_INSTRS_ROM="${LUMACART_SHARED_DIR}/testroms/cpu_instrs/cpu_instrs.gb"
  LUMACART_FLOOR_ROM="${floor_rom}"
  LUMACART_DEMO_ROM="${CMAKE_BINARY_DIR}/cartridges/demo/demo.gb")
add_dependencies(lumacart_bench floor_cartridge)

# Preloaded into the window program to time its start-up to the first
# presented frame; it forwards the call it watches and links nothing else.
add_library(lumacart_first_present MODULE first_present.c)
target_link_libraries(lumacart_first_present PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(lumacart_first_present PROPERTIES PREFIX "")
