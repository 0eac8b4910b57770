#!/usr/bin/env bash
# Copies the built VST3 and LV2 bundles into the user's plug-in folders.
set -euo pipefail
cd "$(dirname "$0")/.."
artefacts=build/Tavlo_artefacts/Release
mkdir -p ~/.vst3 ~/.lv2
rm -rf ~/.vst3/"ORVIK Tavlo.vst3" ~/.lv2/"ORVIK Tavlo.lv2"
cp -r "$artefacts/VST3/ORVIK Tavlo.vst3" ~/.vst3/
cp -r "$artefacts/LV2/ORVIK Tavlo.lv2" ~/.lv2/
echo "Installed: ~/.vst3/ORVIK Tavlo.vst3, ~/.lv2/ORVIK Tavlo.lv2; standalone: $artefacts/Standalone/ORVIK Tavlo"
