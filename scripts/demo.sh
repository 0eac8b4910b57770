#!/usr/bin/env bash
# The alignment demo: a spoken-sung guide and two doubles with their own
# timing, made with espeak-ng and sox, aligned by tavlo-align; prints the
# timing error of each double against the guide before and after.
set -euo pipefail
cd "$(dirname "$0")/.."
align=build/tools/align/tavlo-align
out=${1:-demo-output}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT


line="Hold on to the night, we are running out of time, but the city lights keep shining on and on"
espeak-ng -v en-us    -s 150 -p 50 -w "$work/guide-22k.wav"  "$line"
espeak-ng -v en-us    -s 138 -p 42 -w "$work/double1-22k.wav" "$line"
espeak-ng -v en-us+f3 -s 162 -p 60 -w "$work/double2-22k.wav" "$line"

mkdir -p "$out/input"
# The demo reads the report it writes: one left by an earlier demo would be kept
# beside it under another name.
rm -f "$out/aligned/report.json"
sox "$work/guide-22k.wav"   -r 48000 -b 32 -e floating-point "$out/input/guide.wav"
sox "$work/double1-22k.wav" -r 48000 -b 32 -e floating-point "$out/input/double-slow.wav"
sox "$work/double2-22k.wav" -r 48000 -b 32 -e floating-point "$out/input/double-late.wav" pad 0.12 0

"$align" --guide "$out/input/guide.wav" --out "$out/aligned" \
    "$out/input/double-slow.wav" "$out/input/double-late.wav" > /dev/null 2> "$work/align.log" \
    || { cat "$work/align.log" >&2; exit 1; }

python3 - "$out/aligned/report.json" <<'PY'
import json, sys
report = json.load(open(sys.argv[1]))
print("Timing error against the guide (median, as the alignment reads it):")
for t in report["takes"]:
    if "error" in t:
        print(f"  {t['take']:<12} {t['error']}")
        continue
    before, after = t["timingErrorBeforeMs"], t["timingErrorAfterMs"]
    print(f"  {t['take']:<12} before {before['median']:6.1f} ms   after {after['median']:6.1f} ms"
          f"   (correction up to {t['maxCorrectionMs']:.0f} ms)  ->  {t['output']}")
PY
