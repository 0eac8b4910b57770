#!/usr/bin/env bash
# Set-up, Release build, installation into ~/.vst3 and ~/.lv2, and the alignment demo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
scripts/install.sh
scripts/demo.sh demo-output
