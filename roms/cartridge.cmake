# lumacart_cartridge(NAME TITLE [BANKS n...] [BIN option...] [DEPENDS file...]
#                    [NOT_ALL])
# assembles NAME.s of the current source folder with SDCC's SM83 tools into
# NAME.gb in the current binary folder, as target NAME_cartridge whose IMAGE
# property is the image's path. BANKS links each listed bank (decimal) at its
# own 0x4000; BIN options go to makebin before the title; DEPENDS names the
# files NAME.s includes, from the same folder.
find_program(LUMACART_SDASGB sdasgb REQUIRED)
find_program(LUMACART_SDLDGB sdldgb REQUIRED)
find_program(LUMACART_MAKEBIN makebin REQUIRED)

function(lumacart_cartridge name title)
  cmake_parse_arguments(PARSE_ARGV 2 arg "NOT_ALL" "" "BANKS;BIN;DEPENDS")
  set(areas "")
  foreach(n IN LISTS arg_BANKS)
    math(EXPR at "${n} * 65536 + 16384" OUTPUT_FORMAT HEXADECIMAL)
    list(APPEND areas -b _BANK${n}=${at})
  endforeach()
  set(sources ${CMAKE_CURRENT_SOURCE_DIR}/${name}.s)
  foreach(file IN LISTS arg_DEPENDS)
    list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endforeach()
  set(rom ${CMAKE_CURRENT_BINARY_DIR}/${name}.gb)
  add_custom_command(
    OUTPUT ${rom}
    COMMAND ${LUMACART_SDASGB} -I${CMAKE_CURRENT_SOURCE_DIR} -o ${name}.rel
            ${CMAKE_CURRENT_SOURCE_DIR}/${name}.s
    COMMAND ${LUMACART_SDLDGB} -n -i ${name}.ihx ${areas} ${name}.rel
    COMMAND ${LUMACART_MAKEBIN} -Z ${arg_BIN} -yn ${title} ${name}.ihx ${rom}
    DEPENDS ${sources}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    COMMENT "Assembling the ${name} cartridge"
    VERBATIM)
  set(all ALL)
  if(arg_NOT_ALL)
    set(all "")
  endif()
  add_custom_target(${name}_cartridge ${all} DEPENDS ${rom})
  set_target_properties(${name}_cartridge PROPERTIES IMAGE ${rom})
endfunction()
