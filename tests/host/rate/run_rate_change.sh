#!/bin/sh
# Runs tavlo_rate_change_host on the built VST3 or LV2 in a throw-away HOME
# (the take folder lies under its Music folder) on a display of its own.
#
#   run_rate_change.sh --host PROGRAM --format VST3|LV2 --bundle PATH --uri LV2-URI --work DIR
#
# Exit 0: passed; 1: failed; 77: no Xvfb, xdotool or ImageMagick here (ctest: skipped).

set -u
host= format= bundle= uri= work=
while [ $# -gt 0 ]; do
    case $1 in
        --host) host=$2; shift 2 ;;
        --format) format=$2; shift 2 ;;
        --bundle) bundle=$2; shift 2 ;;
        --uri) uri=$2; shift 2 ;;
        --work) work=$2; shift 2 ;;
        *) echo "run_rate_change.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done

for tool in xvfb-run xdotool import timeout; do
    command -v $tool >/dev/null 2>&1 || { echo "SKIP: $tool not found (scripts/setup.sh installs it)"; exit 77; }
done
[ -n "$bundle" ] && [ -d "$bundle" ] ||
    { echo "FAIL: no $format bundle at '$bundle': build the Tavlo_$format target first" >&2; exit 1; }

rm -rf "$work" && mkdir -p "$work/home" || { echo "FAIL: cannot prepare $work" >&2; exit 1; }
plugin=$bundle
if [ "$format" = LV2 ]; then
    # JUCE's LV2 hosting finds bundles in ~/.lv2 (among the system folders) by URI.
    mkdir -p "$work/home/.lv2" && ln -s "$bundle" "$work/home/.lv2/" || exit 1
    plugin=$uri
fi

# xvfb-run -a looks for a free display from -n on; starting from a number of
# this run's own keeps it from racing other tests' displays started at once.
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
    timeout 240 xvfb-run -a -n $((200 + $$ % 600)) -s "-screen 0 1280x800x24" "$host" --format "$format" --plugin "$plugin"
