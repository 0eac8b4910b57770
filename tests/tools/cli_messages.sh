#!/usr/bin/env bash
# The tools' own words at the process's edge: versions, usage lines, exit
# codes and the messages main() prints, exactly.
# usage: cli_messages.sh TAVLO_ALIGN TAVLO_SNAPSHOT VERSION MAN_DIR
set -uo pipefail
align=$(realpath "$1") snapshot=$(realpath "$2") version=$3 man=$(realpath "$4")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# expect NAME CODE STDOUT STDERR -- COMMAND...
expect() {
    local name=$1 code=$2 out=$3 err=$4
    shift 5
    local got_out got_err got_code
    got_out=$("$@" 2>"$scratch/err")
    got_code=$?
    got_err=$(cat "$scratch/err")
    if [ "$got_code" != "$code" ] || [ "$got_out" != "$out" ] || [ "$got_err" != "$err" ]; then
        printf 'FAIL %s\n  exit %s (expected %s)\n  stdout: %s\n  expected: %s\n  stderr: %s\n  expected: %s\n' \
            "$name" "$got_code" "$code" "$got_out" "$out" "$got_err" "$err"
        failures=$((failures + 1))
    fi
}

expect align.version 0 "tavlo-align $version" "" -- "$align" --version
expect align.unknown 2 "" $'tavlo-align: unknown option --fast\n(tavlo-align --help lists the options)' -- \
    "$align" -g g.wav -o out --fast take.wav
expect align.no-value 2 "" $'tavlo-align: --tightness needs a value\n(tavlo-align --help lists the options)' -- \
    "$align" -g g.wav -o out take.wav --tightness=
expect align.folder 3 "" "tavlo-align: cannot create the output folder $align: a file of that name is in the way" -- \
    "$align" -g g.wav -o "$align" take.wav
expect snapshot.version 0 "tavlo-snapshot $version" "" -- "$snapshot" --version
expect snapshot.none 2 "" $'tavlo-snapshot: name the picture to write, e.g. tavlo-snapshot editor.png\nusage: tavlo-snapshot [--] OUT.png\n(tavlo-snapshot --help says more)' -- \
    "$snapshot"
expect snapshot.unknown 2 "" $'tavlo-snapshot: unknown option --frob\nusage: tavlo-snapshot [--] OUT.png\n(tavlo-snapshot --help says more)' -- \
    "$snapshot" --frob out.png
# --help is an answer, not a picture named --help.
(cd "$scratch" && "$snapshot" --help >"$scratch/help")
[ "$(head -n 1 "$scratch/help")" = "usage: tavlo-snapshot [--] OUT.png" ] || { echo "FAIL snapshot.help: $(head -n 1 "$scratch/help")"; failures=$((failures + 1)); }
[ ! -e "$scratch/--help" ] || { echo "FAIL snapshot.help wrote a picture named --help"; failures=$((failures + 1)); }

# A report.json already in the folder is kept, and main says where this run's went.
sox -n -r 48000 "$scratch/guide.wav" synth 2 sine 300 tremolo 3 90 2>/dev/null
sox "$scratch/guide.wav" "$scratch/take.wav" pad 0.04 0
mkdir "$scratch/out" && echo "mine" >"$scratch/out/report.json"
expect align.report-kept 0 "$scratch/out/take.wav" \
    "tavlo-align: $scratch/out/report.json was there already and is kept; this run's report is $scratch/out/report-2.json" -- \
    "$align" -q -g "$scratch/guide.wav" -o "$scratch/out" "$scratch/take.wav"
[ "$(cat "$scratch/out/report.json")" = "mine" ] || { echo "FAIL align.report-kept replaced the file"; failures=$((failures + 1)); }

# On a terminal the bar names the take in work, and the take's line stays above it.
screen=$(script -qec "'$align' -g '$scratch/guide.wav' -o '$scratch/bar' '$scratch/take.wav'" /dev/null | tr '\r' '\n' | sed 's/\x1b\[K//g')
grep -qE '^\[ +\] 0/1  aligning take$' <<<"$screen" || { echo "FAIL bar does not name the take in work: $screen"; failures=$((failures + 1)); }
grep -qE '^\[1/1\] take: aligned, up to [0-9]+ ms moved(, [0-9.]+ -> [0-9.]+ ms off the guide \(median\))?$' <<<"$screen" \
    || { echo "FAIL the take's line is not kept above the bar: $screen"; failures=$((failures + 1)); }

# Every option --help lists is in the manual page, and the page renders.
for option in $("$align" --help | grep -oE '^  (-[a-z], )?--[a-z-]+' | grep -oE -- '--[a-z-]+'); do
    grep -qE -- "${option//-/\\\\-}([^a-z\\]|\$)" "$man/tavlo-align.1" || { echo "FAIL man page lacks $option"; failures=$((failures + 1)); }
done
for page in tavlo-align tavlo-snapshot tavlo-takes tavlo-studio; do
    MANWIDTH=80 man -l "$man/$page.1" 2>&1 | grep -q "^NAME" || { echo "FAIL man -l $page.1 does not render"; failures=$((failures + 1)); }
done

[ "$failures" -eq 0 ] && echo "all messages as expected"
exit $((failures > 0))
