#!/usr/bin/env bash
# For a build from source: copies the built VST3 and LV2 bundles into the
# user's plug-in folders, and tavlo-align and tavlo-takes with their manual
# pages into ~/.local, where a Debian login finds them (~/.local/bin is on the
# PATH once it exists).
set -euo pipefail
cd "$(dirname "$0")/.."
artefacts=build/Tavlo_artefacts/Release
mkdir -p ~/.vst3 ~/.lv2 ~/.local/bin ~/.local/share/man/man1
rm -rf ~/.vst3/"ORVIK Tavlo.vst3" ~/.lv2/"ORVIK Tavlo.lv2"
cp -r "$artefacts/VST3/ORVIK Tavlo.vst3" ~/.vst3/
cp -r "$artefacts/LV2/ORVIK Tavlo.lv2" ~/.lv2/
for tool in align/tavlo-align takes/tavlo-takes; do
    name=$(basename "$tool")
    install -m 755 "build/tools/$tool" ~/.local/bin/"$name"
    install -m 644 "build/man/$name.1.gz" ~/.local/share/man/man1/"$name.1.gz"
done
echo "Installed: ~/.vst3/ORVIK Tavlo.vst3, ~/.lv2/ORVIK Tavlo.lv2, ~/.local/bin/tavlo-align and tavlo-takes; standalone: $artefacts/Standalone/ORVIK Tavlo"
case ":$PATH:" in
    *":$HOME/.local/bin:"*) ;;
    *) echo "~/.local/bin is not on your PATH yet: log in again, or run: export PATH=\"\$HOME/.local/bin:\$PATH\"" ;;
esac
