#!/usr/bin/env bash
# Set-up, Release build, installation into ~/.vst3, ~/.lv2 and ~/.local (the desktop app), and the alignment demo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
scripts/install.sh
scripts/demo.sh demo-output
