#!/usr/bin/env bash
# For a build from source: copies the built VST3 and LV2 bundles into the
# user's plug-in folders, and tavlo-align, tavlo-takes and the desktop app
# (its program, menu entry and icon) with their manual pages into ~/.local,
# where a Debian login finds them (~/.local/bin is on the PATH once it exists).
set -euo pipefail
cd "$(dirname "$0")/.."
artefacts=build/Tavlo_artefacts/Release
bin=~/.local/bin
apps=~/.local/share/applications
icons=~/.local/share/icons/hicolor/scalable/apps
mkdir -p ~/.vst3 ~/.lv2 "$bin" ~/.local/share/man/man1 "$apps" "$icons"
rm -rf ~/.vst3/"ORVIK Tavlo.vst3" ~/.lv2/"ORVIK Tavlo.lv2"
cp -r "$artefacts/VST3/ORVIK Tavlo.vst3" ~/.vst3/
cp -r "$artefacts/LV2/ORVIK Tavlo.lv2" ~/.lv2/
for tool in align/tavlo-align takes/tavlo-takes studio/tavlo-studio; do
    name=$(basename "$tool")
    install -m 755 "build/tools/$tool" "$bin/$name"
    [ -f "build/man/$name.1.gz" ] && install -m 644 "build/man/$name.1.gz" ~/.local/share/man/man1/"$name.1.gz"
done
# The menu entry names the installed program by its path: ~/.local/bin is not
# on every desktop session's PATH.
sed "s|^Exec=tavlo-studio|Exec=$bin/tavlo-studio|" packaging/tavlo-studio.desktop > "$apps/tavlo-studio.desktop"
install -m 644 packaging/tavlo-studio.svg "$icons/tavlo-studio.svg"
command -v update-desktop-database > /dev/null && update-desktop-database -q "$apps" || true
echo "Installed: ~/.vst3/ORVIK Tavlo.vst3, ~/.lv2/ORVIK Tavlo.lv2, $bin/tavlo-align, tavlo-takes and tavlo-studio (with its menu entry)"
case ":$PATH:" in
    *":$HOME/.local/bin:"*) ;;
    *) echo "~/.local/bin is not on your PATH yet: log in again, or run: export PATH=\"\$HOME/.local/bin:\$PATH\"" ;;
esac
