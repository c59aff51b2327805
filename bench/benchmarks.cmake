# Benchmarks: the floor, busy-polling and bank-switching cartridges, and the
# cost split of an emulated frame.
find_package(benchmark REQUIRED)

# The benchmark cartridges are assembled from source; no binary is kept.
find_program(SDASGB sdasgb REQUIRED)
find_program(SDLDGB sdldgb REQUIRED)
find_program(MAKEBIN makebin REQUIRED)

# lumacart_bench_cartridge(NAME TITLE [LINK option...] [BIN option...]) builds
# NAME.gb from NAME.s as target NAME_cartridge.
function(lumacart_bench_cartridge name title)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "LINK;BIN")
  set(rom ${CMAKE_CURRENT_BINARY_DIR}/${name}.gb)
  add_custom_command(
    OUTPUT ${rom}
    COMMAND ${SDASGB} -o ${name}.rel ${CMAKE_CURRENT_SOURCE_DIR}/${name}.s
    COMMAND ${SDLDGB} -n -i ${name}.ihx ${arg_LINK} ${name}.rel
    COMMAND ${MAKEBIN} -Z ${arg_BIN} -yn ${title} ${name}.ihx ${rom}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}.s
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    COMMENT "Assembling the ${name} cartridge"
    VERBATIM)
  add_custom_target(${name}_cartridge ALL DEPENDS ${rom})
  set_target_properties(${name}_cartridge PROPERTIES IMAGE ${rom})
endfunction()

lumacart_bench_cartridge(floor FLOOR)
lumacart_bench_cartridge(poll POLL)
# Banks 1-15 of the MBC1 cartridge, each linked at its own 0x4000.
set(bank_areas "")
foreach(n RANGE 1 15)
  math(EXPR at "${n} * 65536 + 16384" OUTPUT_FORMAT HEXADECIMAL)
  list(APPEND bank_areas -b _BANK${n}=${at})
endforeach()
lumacart_bench_cartridge(banks BANKS LINK ${bank_areas} BIN -yt 1 -yo 16)
set(floor_rom ${CMAKE_CURRENT_BINARY_DIR}/floor.gb)

add_executable(lumacart_bench core_bench.cpp)
target_link_libraries(lumacart_bench PRIVATE lumacart_machine_state lumacart_holds benchmark::benchmark)
target_compile_definitions(lumacart_bench PRIVATE
  LUMACART_CPU_INSTRS_ROM="${LUMACART_SHARED_DIR}/testroms/cpu_instrs/cpu_instrs.gb"
  LUMACART_FLOOR_ROM="${floor_rom}"
  LUMACART_POLL_ROM="${CMAKE_CURRENT_BINARY_DIR}/poll.gb"
  LUMACART_BANKS_ROM="${CMAKE_CURRENT_BINARY_DIR}/banks.gb"
  LUMACART_DEMO_ROM="${CMAKE_BINARY_DIR}/cartridges/demo/demo.gb")
add_dependencies(lumacart_bench floor_cartridge poll_cartridge banks_cartridge)

# Preloaded into the window program to time its start-up to the first
# presented frame; it forwards the call it watches and links nothing else.
add_library(lumacart_first_present MODULE first_present.c)
target_link_libraries(lumacart_first_present PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(lumacart_first_present PROPERTIES PREFIX "")
