# TAVLO_SANITIZE=thread, address (address also enables undefined) or fuzz.
# fuzz needs clang: everything is compiled with libFuzzer's coverage hooks plus
# AddressSanitizer and UndefinedBehaviorSanitizer; only the fuzz targets link
# libFuzzer's driver (-fsanitize=fuzzer), so ordinary programs of the same
# build (the stress harness) keep their own main.
set(TAVLO_SANITIZE "" CACHE STRING "Sanitizer build: thread, address, fuzz or empty")
if(TAVLO_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -g -O1)
    add_link_options(-fsanitize=thread)
elseif(TAVLO_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined -g -O1)
    add_link_options(-fsanitize=address,undefined)
elseif(TAVLO_SANITIZE STREQUAL "fuzz")
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "TAVLO_SANITIZE=fuzz needs clang (configure with CC=clang CXX=clang++)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined -g -O1)
    add_link_options(-fsanitize=address,undefined)
elseif(NOT TAVLO_SANITIZE STREQUAL "")
    message(FATAL_ERROR "TAVLO_SANITIZE must be thread, address, fuzz or empty")
endif()
