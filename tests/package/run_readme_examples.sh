#!/usr/bin/env bash
# Runs every ```sh block of the README, as written and in order, inside a
# root where the package is installed, from a scratch folder that holds the
# files the blocks name: each *.wav, *.flac or *.aif(f) named without a folder
# is made beforehand (a sung-like tone, each take later than the guide), and
# the package file itself. ```text blocks are sample output and are not run.
# usage: run_readme_examples.sh README ROOT DEB
set -euo pipefail
readme=$1 root=$2 deb=$3
scratch="$root/tmp/readme"
rm -rf "$scratch" && mkdir -p "$scratch"
cp "$deb" "$scratch/"

blocks=$(mktemp -d)
trap 'rm -rf "$blocks"' EXIT
awk -v dir="$blocks" '
    /^```sh[[:space:]]*$/ { n++; file = sprintf ("%s/%03d.sh", dir, n); inside = 1; next }
    /^```/ { inside = 0; next }
    inside { print > file }
' "$readme"
count=$(ls "$blocks" | wc -l)
[ "$count" -gt 0 ] || { echo "the README has no \`\`\`sh block"; exit 1; }

# The inputs the examples name.
shift_ms=0
for name in $(cat "$blocks"/*.sh | grep -oE '(^|[[:space:]=])[A-Za-z0-9_-]+\.(wav|flac|aiff|aif)' | tr -d ' =' | sort -u); do
    [ -e "$scratch/$name" ] && continue
    sox -n -r 48000 -b 24 "$scratch/tone.wav" synth 3 sine 220 tremolo 4 95 2>/dev/null
    sox "$scratch/tone.wav" "$scratch/$name" pad "0.0$shift_ms" 0 2>/dev/null
    rm -f "$scratch/tone.wav"
    shift_ms=$(( (shift_ms + 3) % 10 ))
done

status=0
for block in "$blocks"/*.sh; do
    cp "$block" "$scratch/.block.sh"
    if ! chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
            bash -eo pipefail -c 'cd /tmp/readme && . ./.block.sh' >"$blocks/out" 2>&1; then
        echo "README example $(basename "$block" .sh) failed:"
        sed 's/^/    /' "$block"
        echo "  its output:"
        sed 's/^/    /' "$blocks/out"
        status=1
    fi
done
echo "README: $count shell examples run"
exit $status
