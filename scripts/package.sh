#!/usr/bin/env bash
# The Debian package: a Release build of what it holds (no tests or
# benchmarks) in build-package, then CPack's DEB generator.
# Leaves build-package/orvik-tavlo_<version>-1_amd64.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DTAVLO_BUILD_TESTS=OFF -DTAVLO_BUILD_BENCHMARKS=OFF "$@"
cmake --build build-package -j"$(nproc)"
(cd build-package && cpack -G DEB)
ls build-package/orvik-tavlo_*.deb
