# Draws the program's icon from the demo cartridge's player sprite: its 16 rows
# of 8 pixels, colour 0 see-through, colours 1-3 the machine's light grey,
# dark grey and black, on a white tile.
#   cmake -DSPRITES=graphics.s -DOUTPUT=lumacart.svg -P icon.cmake
cmake_minimum_required(VERSION 3.20)
file(READ ${SPRITES} source)
string(FIND "${source}" "0xE0-0xE1: the player" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${SPRITES} has no player sprite (tiles 0xE0-0xE1) to draw the icon from")
endif()
string(SUBSTRING "${source}" ${start} -1 source)
set(digit "[0-3]")
string(REGEX MATCHALL
  "\n[ \t]*row ${digit},${digit},${digit},${digit},${digit},${digit},${digit},${digit}"
  rows "${source}")
list(LENGTH rows count)
if(count LESS 16)
  message(FATAL_ERROR "${SPRITES}: the player sprite has ${count} rows, not 16")
endif()

set(shade1 "#aaaaaa")
set(shade2 "#555555")
set(shade3 "#000000")
set(pixels "")
foreach(y RANGE 0 15)
  list(GET rows ${y} row)
  string(REGEX MATCHALL "${digit}" colours "${row}")
  math(EXPR top "${y} + 1")
  foreach(x RANGE 0 7)
    list(GET colours ${x} colour)
    if(NOT colour EQUAL 0)
      math(EXPR left "${x} + 5")
      string(APPEND pixels
        "  <rect x=\"${left}\" y=\"${top}\" width=\"1\" height=\"1\" fill=\"${shade${colour}}\"/>\n")
    endif()
  endforeach()
endforeach()

file(WRITE ${OUTPUT}
  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"128\" height=\"128\" viewBox=\"0 0 18 18\" "
  "shape-rendering=\"crispEdges\">\n"
  "  <title>Lumacart</title>\n"
  "  <rect x=\"0.25\" y=\"0.25\" width=\"17.5\" height=\"17.5\" rx=\"2\" fill=\"#ffffff\" "
  "stroke=\"#555555\" stroke-width=\"0.5\"/>\n"
  "${pixels}"
  "</svg>\n")
