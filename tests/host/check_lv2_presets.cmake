# Reads the generated LV2 bundle's manifest: every preset it lists has a
# name (hosts show an empty label as a blank entry in their preset menus),
# and the plug-in's one program is listed as "Default".
#
#   cmake -DBUNDLE=<path to ORVIK Tavlo.lv2> -P check_lv2_presets.cmake

if(NOT EXISTS "${BUNDLE}/manifest.ttl")
    message(FATAL_ERROR "no manifest.ttl in ${BUNDLE}: build the Tavlo_LV2 target first")
endif()
file(READ "${BUNDLE}/manifest.ttl" manifest)
# Turtle's statement separators would split CMake's lists.
string(REPLACE ";" "," manifest "${manifest}")

# A preset runs from its type to the last of its indented lines.
string(REGEX MATCHALL "a pset:Preset[^\n]*(\n[\t ][^\n]*)*" presets "${manifest}")
list(LENGTH presets count)
if(count EQUAL 0)
    message(FATAL_ERROR "the manifest lists no preset; expected one named \"Default\"")
endif()
foreach(preset IN LISTS presets)
    if(NOT preset MATCHES "rdfs:label \"([^\"]*)\"")
        message(FATAL_ERROR "a preset without a label:\n${preset}")
    endif()
    if(CMAKE_MATCH_1 STREQUAL "")
        message(FATAL_ERROR "a preset with an empty label:\n${preset}")
    endif()
    list(APPEND labels "${CMAKE_MATCH_1}")
endforeach()
if(NOT labels STREQUAL "Default")
    message(FATAL_ERROR "preset labels are [${labels}], expected [Default]")
endif()
message(STATUS "LV2 presets: ${labels}")
