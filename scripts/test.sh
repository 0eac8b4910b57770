#!/usr/bin/env bash
# Set-up, the Release build, a ThreadSanitizer build of the plug-in tests, a
# clang build with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# (the fuzz targets, run briefly by ctest), and the whole suite through ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVLO_SANITIZE=thread \
      -DTAVLO_BUILD_BENCHMARKS=OFF
cmake --build build-tsan --target tavlo_plugin_tests tavlo_stress tavlo_studio_tests -j"$(nproc)"

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVLO_SANITIZE=fuzz \
      -DTAVLO_BUILD_BENCHMARKS=OFF
cmake --build build-fuzz --target tavlo_fuzzers tavlo_stress -j"$(nproc)"

scripts/build.sh -DTAVLO_TSAN_TESTS="$PWD/build-tsan/tests/tavlo_plugin_tests" \
                 -DTAVLO_TSAN_BUILD="$PWD/build-tsan" \
                 -DTAVLO_FUZZ_BUILD="$PWD/build-fuzz"

cd build
ctest --output-on-failure --timeout 900 -j2
