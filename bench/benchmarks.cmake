# Benchmarks: the floor, busy-polling and bank-switching cartridges, and the
# cost split of an emulated frame.
find_package(benchmark REQUIRED)

# The benchmark cartridges are assembled from source; no binary is kept.
lumacart_cartridge(floor FLOOR)
lumacart_cartridge(poll POLL)
# Banks 1-15 of the MBC1 cartridge, each linked at its own 0x4000.
lumacart_cartridge(banks BANKS BANKS 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 BIN -yt 1 -yo 16)
set(floor_rom ${CMAKE_CURRENT_BINARY_DIR}/floor.gb)

add_executable(lumacart_bench core_bench.cpp)
target_link_libraries(lumacart_bench PRIVATE lumacart_machine_state lumacart_holds benchmark::benchmark)
target_compile_definitions(lumacart_bench PRIVATE
  LUMACART_CPU_INSTRS_ROM="${LUMACART_SHARED_DIR}/testroms/cpu_instrs/cpu_instrs.gb"
  LUMACART_FLOOR_ROM="${floor_rom}"
  LUMACART_POLL_ROM="${CMAKE_CURRENT_BINARY_DIR}/poll.gb"
  LUMACART_BANKS_ROM="${CMAKE_CURRENT_BINARY_DIR}/banks.gb"
  LUMACART_DEMO_ROM="${CMAKE_BINARY_DIR}/roms/demo/demo.gb")
add_dependencies(lumacart_bench floor_cartridge poll_cartridge banks_cartridge)

# Preloaded into the window program to time its start-up to the first
# presented frame; it forwards the call it watches and links nothing else.
add_library(lumacart_first_present MODULE first_present.c)
target_link_libraries(lumacart_first_present PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(lumacart_first_present PROPERTIES PREFIX "")

# The sound's cost: each cartridge without the sound, with the channels alone
# and with the samples.
add_executable(lumacart_sound_bench sound_bench.cpp)
target_link_libraries(lumacart_sound_bench PRIVATE lumacart_core benchmark::benchmark)
foreach(path IN ITEMS plain)
  if(TARGET lumacart_sound_${path})
    add_executable(lumacart_sound_bench_${path} sound_bench.cpp $<TARGET_OBJECTS:lumacart_sound_${path}>)
    target_link_libraries(lumacart_sound_bench_${path} PRIVATE lumacart_core benchmark::benchmark)
  endif()
endforeach()
