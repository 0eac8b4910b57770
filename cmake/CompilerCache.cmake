# A compiler cache makes repeated JUCE builds (several build folders, sanitizer
# builds) cheap; it is optional. Paths are made relative so build folders share hits.
find_program(TAVLO_CCACHE ccache)
if(TAVLO_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    set(_tavlo_launcher "${CMAKE_COMMAND};-E;env;CCACHE_BASEDIR=${CMAKE_SOURCE_DIR};CCACHE_NOHASHDIR=1;${TAVLO_CCACHE}")
    set(CMAKE_C_COMPILER_LAUNCHER "${_tavlo_launcher}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${_tavlo_launcher}")
endif()
