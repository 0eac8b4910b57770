find_package(JUCE CONFIG REQUIRED)
find_package(Threads REQUIRED)
# libsoxr converts takes and renderings between sample rates.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
# libsndfile reads and writes tavlo-align's audio files, writes captures as they
# stream to disk, and repairs what a crash left.
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
# tavlo-align's command line and its report.json.
find_package(CLI11 CONFIG REQUIRED)
find_package(nlohmann_json 3 CONFIG REQUIRED)
if(TAVLO_BUILD_TESTS)
    find_package(GTest REQUIRED)
endif()
if(TAVLO_BUILD_BENCHMARKS)
    find_package(benchmark REQUIRED)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(RUBBERBAND IMPORTED_TARGET rubberband)
endif()
