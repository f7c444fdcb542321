#!/usr/bin/env bash
# Times one whole update from a local update folder (check, fetch, header checks,
# extraction, files.lst digests, apply, release) against a reference run on the same
# bytes in the same session: cp of the definition files, sync, and md5sum of the
# copies. The engine's time is the cycle's wall time less the host's own installation
# of the files it is handed (a third full copy, the service core's work, reported
# apart as "install s"). Every file the engine writes is flushed to disk by the engine
# itself. Reports the ratios and the host's peak memory for each total size, so
# memory growth with file size shows.
#
#   tests/bench/local_update_bench.sh [build folder] [total MiB ...]   (default: build 64 256)
#   UC_BENCH_DIR=/some/disk/folder to run elsewhere than /tmp; UC_BENCH_ROUNDS=3
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
shift || true
sizes=("$@")
[ "${#sizes[@]}" -gt 0 ] || sizes=(64 256)
rounds=${UC_BENCH_ROUNDS:-3}
host=$build/tests/host/update_host
builder=$top/tests/fixtures/build_fixtures.py
standins=$build/standins
for need in "$host" "$build/product/updtengine.so" "$standins/dearc32.so" "$standins/deltaupd.so"; do
  [ -e "$need" ] || { echo "missing $need: build the project first" >&2; exit 1; }
done

work=$(mktemp -d "${UC_BENCH_DIR:-/tmp}/uc-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# Writes $work/<size>/{pristine,source}: one update type with definition files of
# mixed sizes (about 37%, 25%, 12.5%, 2x6.25%, 2x3%, and smaller ones) summing to
# the total, each carrying one payload file of random bytes.
make_update() {
  local total=$1 dir=$work/$1
  mkdir -p "$dir/payload"
  python3 - "$total" "$dir" <<'PY'
import json, os, struct, sys
total_mib, folder = int(sys.argv[1]), sys.argv[2]
total = total_mib << 20
parts = [96, 64, 32, 16, 16, 8, 8, 4, 4, 2, 2, 1, 1, 1, 1]   # 1/256ths of the total
defs = []
for i, share in enumerate(parts):
    size = total * share // 256
    path = os.path.join(folder, "payload", "part%02d.bin" % i)
    with open("/dev/urandom", "rb") as src, open(path, "wb") as dst:
        left = size
        while left:
            chunk = src.read(min(left, 1 << 20))
            dst.write(chunk)
            left -= len(chunk)
    defs.append({"name": "bench%02d.dat" % i,
                 "header": {"frequency": "d", "from": [5, 0], "to": [5, 9],
                            "date": "2024-02-%02d 00:00:00" % (len(parts) - i)},
                 "files": [{"name": "part%02d.bin" % i, "file": path}] +
                          ([{"name": "scanver.cnf",
                             "hex": struct.pack("<hh8H", 5, 3, 2024, 2, 0, 20, 0, 0, 0, 0).hex()}]
                           if i == 0 else [])})
spec = {"installed": {"version": [5, 3], "date": "2024-01-01 00:00:00", "master": 1},
        "source": {"master": 2},
        "types": [{"id": 26, "type": 2, "flags": 1, "installed_index_bin": 1,
                   "new_index_bin": 2, "defs": defs}]}
with open(os.path.join(folder, "spec.json"), "w") as f:
    json.dump(spec, f)
PY
  python3 "$builder" tree --spec "@$dir/spec.json" --product "$dir/pristine" \
    --source "$dir/source" --standins "$standins" >/dev/null
  rm -rf "$dir/payload"
}

printf '%-6s %-10s %-10s %-13s %-7s %-13s %-10s\n' "MiB" "engine s" "install s" "reference s" "ratio" "cycle ratio" "peak KiB"
declare -A peak ratio
for size in "${sizes[@]}"; do
  make_update "$size"
  dir=$work/$size
  engine_times=() install_times=() ref_times=() peaks=()
  for ((r = 0; r < rounds; r++)); do
    # Reference: the same definition-file bytes copied, flushed and hashed.
    rm -rf "$dir/ref"; mkdir -p "$dir/ref"; sync
    t0=$(now)
    cp -r "$dir/source/def" "$dir/ref/"
    sync
    md5sum "$dir"/ref/def/*/* >/dev/null
    t1=$(now)
    ref_times+=("$(calc "$t1 - $t0")")

    rm -rf "$dir/product" "$dir/logs"; cp -a "$dir/pristine" "$dir/product"; mkdir -p "$dir/logs"; sync
    t0=$(now)
    out=$("$host" --product "$dir/product" --source "$dir/source" --log "$dir/logs")
    sync
    t1=$(now)
    grep -q '^result: updated' <<<"$out" || { echo "$out" >&2; exit 1; }
    install=$(sed -n 's/^time install (in apply): \([0-9.]*\) s/\1/p' <<<"$out")
    engine_times+=("$(calc "$t1 - $t0 - $install")")
    install_times+=("$install")
    peaks+=("$(sed -n 's/^peak memory: \([0-9]*\) KiB/\1/p' <<<"$out")")
  done
  e=$(median "${engine_times[@]}")
  i=$(median "${install_times[@]}")
  f=$(median "${ref_times[@]}")
  ratio[$size]=$(awk "BEGIN { printf \"%.2f\", $e / $f }")
  cycle=$(awk "BEGIN { printf \"%.2f\", ($e + $i) / $f }")
  peak[$size]=$(median "${peaks[@]}")
  printf '%-6s %-10.3f %-10.3f %-13.3f %-7s %-13s %-10s\n' "$size" "$e" "$i" "$f" "${ratio[$size]}" \
    "$cycle" "${peak[$size]}"
  rm -rf "$dir"
done

status=met
for size in "${sizes[@]}"; do
  if awk "BEGIN { exit !(${ratio[$size]} > 2.5) }"; then status=missed; fi
done
first=${sizes[0]}
last=${sizes[${#sizes[@]}-1]}
growth=$(( ${peak[$last]} - ${peak[$first]} ))
echo "peak memory growth from $first MiB to $last MiB: $growth KiB"
[ "$growth" -le 8192 ] || status=missed
echo "target (engine ratio <= 2.5, flat memory): $status"
