# A compiler cache makes repeated JUCE builds (several build folders, sanitizer
# builds) cheap; it is optional.
find_program(TAVLO_CCACHE ccache)
if(TAVLO_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    set(CMAKE_C_COMPILER_LAUNCHER "${TAVLO_CCACHE}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${TAVLO_CCACHE}")
endif()
