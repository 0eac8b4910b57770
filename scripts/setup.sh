#!/usr/bin/env bash
# Installs everything the build, the tests and the demo need on Debian 12.
set -euo pipefail

packages=(
    build-essential cmake pkg-config ccache git python3
    clang libclang-rt-14-dev llvm
    juce-modules-source lv2-dev
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev libxinerama-dev
    libxrandr-dev libxcursor-dev libgl-dev
    libjack-jackd2-dev xdotool
    libgtest-dev libbenchmark-dev librubberband-dev libsoxr-dev libsndfile1-dev
    libcli11-dev nlohmann-json3-dev
    ardour xvfb xauth x11-utils imagemagick sox espeak-ng rubberband-cli praat
    lintian debootstrap man-db
    fonts-dejavu-core
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
