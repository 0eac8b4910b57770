#!/usr/bin/env bash
# Copies the built VST3 and LV2 bundles into the user's plug-in folders, and
# the desktop app into ~/.local (its program, menu entry and icon).
set -euo pipefail
cd "$(dirname "$0")/.."
artefacts=build/Tavlo_artefacts/Release
mkdir -p ~/.vst3 ~/.lv2
rm -rf ~/.vst3/"ORVIK Tavlo.vst3" ~/.lv2/"ORVIK Tavlo.lv2"
cp -r "$artefacts/VST3/ORVIK Tavlo.vst3" ~/.vst3/
cp -r "$artefacts/LV2/ORVIK Tavlo.lv2" ~/.lv2/

bin=~/.local/bin
apps=~/.local/share/applications
icons=~/.local/share/icons/hicolor/scalable/apps
mkdir -p "$bin" "$apps" "$icons"
install -m 755 build/tools/studio/tavlo-studio "$bin/tavlo-studio"
# The menu entry names the installed program by its path: ~/.local/bin is not
# on every desktop session's PATH.
sed "s|^Exec=tavlo-studio|Exec=$bin/tavlo-studio|" packaging/tavlo-studio.desktop > "$apps/tavlo-studio.desktop"
install -m 644 packaging/tavlo-studio.svg "$icons/tavlo-studio.svg"
command -v update-desktop-database > /dev/null && update-desktop-database -q "$apps" || true

echo "Installed: ~/.vst3/ORVIK Tavlo.vst3, ~/.lv2/ORVIK Tavlo.lv2, $bin/tavlo-studio (with its menu entry)"
