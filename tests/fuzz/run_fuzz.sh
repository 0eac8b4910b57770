#!/usr/bin/env bash
# A bounded libFuzzer run: run_fuzz.sh <fuzzer> <seed corpus> <work folder> [libFuzzer flags...]
# New inputs go to <work folder>/corpus (the checked-in seeds stay untouched);
# a crash, leak or time-out is written to <work folder> and fails the run.
set -euo pipefail
fuzzer=$1 seeds=$2 work=$3
shift 3
rm -rf "$work"
mkdir -p "$work/corpus"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
exec "$fuzzer" -timeout=10 -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 \
     -artifact_prefix="$work/" "$@" "$work/corpus" "$seeds"
