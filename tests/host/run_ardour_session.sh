#!/bin/sh
# Runs the save and reopen round trip of tavlo_session.lua in headless Ardour,
# one fresh Ardour process per step, with a throw-away HOME.
#
#   run_ardour_session.sh --format LV2|VST3 --bundle PATH [--lua ardour7-lua]
#                         [--scanner ardour-vst3-scanner] [--work DIR]
#
# Exit 0: passed; 1: failed; 77: no Ardour on this machine (ctest: skipped).

set -u

here=$(cd "$(dirname "$0")" && pwd)
format= bundle= lua=ardour7-lua scanner=/usr/lib/ardour7/ardour-vst3-scanner work=
step_timeout=${TAVLO_HOST_STEP_TIMEOUT:-90}

while [ $# -gt 0 ]; do
    case $1 in
        --format) format=$2; shift 2 ;;
        --bundle) bundle=$2; shift 2 ;;
        --lua) lua=$2; shift 2 ;;
        --scanner) scanner=$2; shift 2 ;;
        --work) work=$2; shift 2 ;;
        *) echo "run_ardour_session.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done

die() { echo "FAIL: $*" >&2; exit 1; }

case $format in LV2|VST3) ;; *) die "--format must be LV2 or VST3, got '$format'" ;; esac
command -v "$lua" >/dev/null 2>&1 || { echo "SKIP: $lua not found (install Debian's ardour package)"; exit 77; }
command -v timeout >/dev/null 2>&1 || { echo "SKIP: timeout(1) not found"; exit 77; }
[ -n "$bundle" ] && [ -d "$bundle" ] ||
    die "no $format bundle at '$bundle': build the plug-in first (cmake --build BUILD, or the Tavlo_$format target)"

if [ -z "$work" ]; then
    work=$(mktemp -d "${TMPDIR:-/tmp}/tavlo-host.XXXXXX") || die "mktemp failed"
fi
rm -rf "$work" && mkdir -p "$work/home" || die "cannot prepare $work"

# Ardour writes its configuration and plug-in cache under HOME, the plug-in
# writes take files under the Music folder that JUCE finds there: keep both
# out of the real home.
HOME="$work/home"
export HOME
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_MUSIC_DIR
# No display: the host never opens an editor, and a JUCE plug-in must not
# need one to run.
unset DISPLAY WAYLAND_DISPLAY

if [ "$format" = LV2 ]; then
    [ -f "$bundle/manifest.ttl" ] || die "$bundle has no manifest.ttl (the LV2 post-build step did not run)"
    # Only this bundle: a stale copy of the plug-in elsewhere on the LV2 path
    # must not be what Ardour loads.
    mkdir -p "$work/lv2" && ln -s "$bundle" "$work/lv2/" || die "cannot link the bundle"
    LV2_PATH="$work/lv2"
    export LV2_PATH
    plugin="https://orvik.audio/plugins/tavlo"
else
    # Ardour looks for VST3 bundles in ~/.vst3 among others, and loads only
    # what its scanner has cached.
    mkdir -p "$HOME/.vst3" && ln -s "$bundle" "$HOME/.vst3/" || die "cannot link the bundle"
    [ -x "$scanner" ] || die "ardour-vst3-scanner not found at '$scanner'"
    scanner_dir=$(dirname "$scanner")
    linked="$HOME/.vst3/$(basename "$bundle")"
    if ! LD_LIBRARY_PATH="$scanner_dir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
            timeout -k 5 60 "$scanner" -f "$linked" >"$work/scan.log" 2>&1; then
        cat "$work/scan.log"
        die "ardour-vst3-scanner could not scan $linked"
    fi
    plugin="ORVIK Tavlo"
fi

# Runs one step and echoes its output. Ardour sometimes hangs while closing a
# session, after the script has finished: the verdict line is the result,
# and once it is out the process gets a few seconds to exit before it is
# stopped.
run_step() {
    step=$1
    log="$work/$step.log"
    timeout -k 5 "$step_timeout" "$lua" "$here/tavlo_session.lua" "$step" \
        "$work/session" "$format" "$plugin" "$work/expected.txt" >"$log" 2>&1 &
    pid=$!
    grace=0
    while kill -0 "$pid" 2>/dev/null; do
        if grep -q '^TAVLO-VERDICT' "$log"; then
            grace=$((grace + 1))
            [ $grace -gt 20 ] && { kill "$pid" 2>/dev/null; break; }
        fi
        sleep 0.5
    done
    wait "$pid" 2>/dev/null
    echo "----- $format $step (Ardour output) -----"
    cat "$log"
    verdict=$(grep '^TAVLO-VERDICT' "$log" | tail -n 1)
    case $verdict in
        "TAVLO-VERDICT PASS"*) return 0 ;;
        "") die "$format $step: no verdict from Ardour (crashed, or timed out after ${step_timeout}s)" ;;
        *) die "$format ${verdict#TAVLO-VERDICT FAIL }" ;;
    esac
}

run_step create
run_step reopen
echo "PASS: $format plug-ins on two tracks survived save and reopen in Ardour"
