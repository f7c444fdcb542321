#!/usr/bin/env bash
# download_bench.sh [build folder]
# Fetches a 64 MiB and a 256 MiB file from nginx on 127.0.0.1 through the download library
# (driven as the engine drives it, 16384-byte reads) and with curl, in the same run, and
# reports wall time, throughput, CPU time and peak memory of each: the library once with
# its default level mask (every line logged) and once with only errors logged (mask 1).
# Targets: errors-only at least 0.3 of curl's throughput; peak memory flat in file size.
# The build folder (default build-bench) is configured with -DUC_BENCH=ON when needed.
# RUNS (default 3) runs of each; the best of them is summarised.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build-bench}
runs=${RUNS:-3}
driver=$build/bench/download_bench
lib=$build/product/inetfetch.so

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DUC_BENCH=ON -DUC_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target download_bench inetfetch >/dev/null

work=$(mktemp -d /tmp/ucbench.XXXXXX)
nginx_pid=
cleanup() {
  if [ -n "$nginx_pid" ]; then kill -TERM "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/root"
for mib in 64 256; do
  head -c $((mib * 1024 * 1024)) /dev/urandom > "$work/root/f$mib.bin"
done

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
port=$(free_port)
control=$(free_port)
token=$RANDOM$RANDOM
sh "$top/tests/servers/nginx/run_nginx.sh" "$work/root" "$work/nginx" "$port" "$control" "$token" \
  > "$work/nginx.out" 2>&1 &
nginx_pid=$!
for _ in $(seq 100); do
  curl -s -D- -o /dev/null "http://127.0.0.1:$control/probe" 2>/dev/null | grep -q "$token" && break
  sleep 0.1
done
curl -s -D- -o /dev/null "http://127.0.0.1:$control/probe" | grep -q "$token" \
  || { echo "nginx did not start:"; cat "$work/nginx.out"; exit 1; }

results=$work/results.txt
: > "$results"
# measure <tool> <size MiB> <command...>: runs it in a fresh folder, checks the bytes.
measure() {
  local tool=$1 mib=$2; shift 2
  rm -rf "$work/run"; mkdir -p "$work/run"
  local out
  out=$("$driver" measure "$@" | tail -n 1)
  read -r wall user sys rss status <<<"$out"
  [ "$status" = 0 ] || { echo "$tool failed on $mib MiB (status $status)"; exit 1; }
  local copy
  if [ "$tool" = curl ]; then copy=$work/run/curl.out; else copy=$(ls "$work"/run/downtemp/dntmp*.dat); fi
  cmp -s "$copy" "$work/root/f$mib.bin" || { echo "$tool: bytes differ on $mib MiB"; exit 1; }
  local log=0
  [ -f "$work/run/inetfetch.log" ] && log=$(stat -c %s "$work/run/inetfetch.log")
  echo "$tool $mib $wall $user $sys $rss $log" | tee -a "$results" | awk '{
    printf "%-18s %4d MiB  %7.2f s  %8.1f MiB/s  user %6.2f s  sys %6.2f s  peak %7.1f MiB  log %7.1f MiB\n",
           $1, $2, $3, $2 / $3, $4, $5, $6 / 1024, $7 / 1048576 }'
}

echo "download benchmark: $runs runs each, nginx on 127.0.0.1:$port"
curl -sS --noproxy '*' -o /dev/null "http://127.0.0.1:$port/f256.bin"  # warm the page cache
for mib in 64 256; do
  url=http://127.0.0.1:$port/f$mib.bin
  for _ in $(seq "$runs"); do
    measure curl "$mib" curl -sS --noproxy '*' -o "$work/run/curl.out" "$url"
    measure inetfetch-default "$mib" "$driver" fetch "$lib" "$url" "$work/run"
    measure inetfetch-errors "$mib" "$driver" fetch "$lib" "$url" "$work/run" 1
  done
done

echo
echo "summary (best run of each):"
awk '
  { key = $1 " " $2; tp = $2 / $3
    if (!(key in best) || tp > best[key]) { best[key] = tp; cpu[key] = $4 + $5 }
    if (!(key in rss) || $6 > rss[key]) rss[key] = $6 }
  END {
    for (mib = 64; mib <= 256; mib *= 4)
      for (t = 1; t <= 3; t++) {
        tool = (t == 1 ? "curl" : t == 2 ? "inetfetch-default" : "inetfetch-errors")
        key = tool " " mib
        printf "  %-18s %4d MiB  %8.1f MiB/s  cpu %6.2f s  peak %7.1f MiB\n", tool, mib, best[key], cpu[key], rss[key] / 1024
      }
    ratio = best["inetfetch-errors 256"] / best["curl 256"]
    printf "errors-only / curl throughput at 256 MiB: %.2f (target >= 0.30: %s)\n", ratio, (ratio >= 0.3 ? "met" : "MISSED")
    ratio = best["inetfetch-default 256"] / best["curl 256"]
    printf "default mask / curl throughput at 256 MiB: %.2f\n", ratio
    for (t = 2; t <= 3; t++) {
      tool = (t == 2 ? "inetfetch-default" : "inetfetch-errors")
      grow = rss[tool " 256"] / rss[tool " 64"]
      printf "%s peak memory 256 MiB / 64 MiB: %.2f (flat: %s)\n", tool, grow, (grow < 1.2 ? "yes" : "NO")
    }
  }' "$results"
