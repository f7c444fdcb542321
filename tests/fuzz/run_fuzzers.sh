#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for the given seconds, all at once; fails on any finding.
set -euo pipefail
build=$1 seconds=${2:-60}
shopt -s nullglob
targets=()
for t in "$build"/fuzz/fuzz_*; do  # executables only: logs, corpora and artifacts share the prefix
  name=$(basename "$t")
  [[ -f "$t" && -x "$t" && "$name" =~ ^fuzz_[a-z0-9_]+$ ]] && targets+=("$t")
done
[ "${#targets[@]}" -gt 0 ] || { echo "no fuzz targets"; exit 0; }
pids=() names=()
for t in "${targets[@]}"; do
  name=$(basename "$t")
  corpus="$build/fuzz/corpus-$name"
  mkdir -p "$corpus"
  seeds="$(dirname "$0")/seeds/$name"
  [ -d "$seeds" ] || seeds=""
  # A target's dictionary of tokens, when it has one, leads it to the forms that matter.
  dict="$(dirname "$0")/dicts/$name.dict"
  [ -f "$dict" ] && dict="-dict=$dict" || dict=""
  "$t" -max_total_time="$seconds" -rss_limit_mb=2048 -artifact_prefix="$build/fuzz/$name-" \
      $dict "$corpus" $seeds >"$build/fuzz/$name.log" 2>&1 &
  pids+=($!) names+=("$name")
done
failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz ${names[$i]}: no finding in ${seconds}s"
  else
    echo "fuzz ${names[$i]}: FINDING"; tail -n 60 "$build/fuzz/${names[$i]}.log"; failed=1
  fi
done
exit $failed
