#!/usr/bin/env bash
# download_bench.sh [build folder]
# Fetches a 64 MiB and a 256 MiB file from nginx on 127.0.0.1 with curl and through the
# download library (driven as the engine drives it: 16384-byte reads), the three taking
# turns: the library once with its default level mask (every line logged) and once with
# errors only (mask 1). For each run it prints wall time, throughput, CPU time per MiB,
# peak memory, log size, the 1-minute load average and how many CPUs other processes
# kept busy meanwhile; then the best run of each, the throughput ratios to curl at
# 256 MiB against their targets, and whether peak memory stays flat from 64 to 256 MiB.
#
# Targets, at 256 MiB on a quiet machine: errors-only >= 0.5 of curl's throughput,
# default mask >= 0.2. The ratios only count when the machine was quiet: a 1-minute
# load average below QUIET_LOAD (default 2) at the start, and other processes keeping
# fewer than QUIET_CPUS (default 1) CPUs busy on average during every 256 MiB run
# (from /proc/stat, minus the CPU time of the run and of nginx). Otherwise the summary
# says so.
#
# RUNS (default 3) runs of each; the best of them is summarised. The build folder
# (default build-bench) is configured with -DUC_BENCH=ON when needed.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build-bench}
runs=${RUNS:-3}
quiet_load=${QUIET_LOAD:-2}
quiet_cpus=${QUIET_CPUS:-1}
driver=$build/bench/download_bench
lib=$build/product/inetfetch.so
cpus=$(nproc)
hz=$(getconf CLK_TCK)
load1() { cut -d' ' -f1 /proc/loadavg; }
load_start=$(load1)
loadavg_start=$(cut -d' ' -f1-3 /proc/loadavg)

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

# Clock ticks of all CPUs so far: busy (user, nice, system, irq, softirq, steal) and in
# total; their differences give the busy share of the machine over a run.
cpu_ticks() { awk '/^cpu /{ printf "%.0f %.0f\n", $2 + $3 + $4 + $7 + $8 + $9, $2 + $3 + $4 + $5 + $6 + $7 + $8 + $9; exit }' /proc/stat; }

# CPU ticks of nginx (master and workers): the server's work is part of every run.
nginx_ticks() {
  local pids
  pids="$nginx_pid $(ps -o pid= --ppid "$nginx_pid" 2>/dev/null || true)"
  for p in $pids; do cat "/proc/$p/stat" 2>/dev/null || true; done |
    awk '{ sub(/^.*\) /, ""); t += $12 + $13 } END { printf "%.0f\n", t }'
}

results=$work/results.txt
: > "$results"
# measure <tool> <size MiB> <command...>: runs it in a fresh folder, checks the bytes,
# records "tool MiB wall user sys rss_kib log_bytes load1 other_cpus".
measure() {
  local tool=$1 mib=$2; shift 2
  rm -rf "$work/run"; mkdir -p "$work/run"
  local load before after out wall user sys rss status
  load=$(load1)
  before="$(cpu_ticks) $(nginx_ticks)"
  out=$("$driver" measure "$@" | tail -n 1)
  after="$(cpu_ticks) $(nginx_ticks)"
  read -r wall user sys rss status <<<"$out"
  [ "$status" = 0 ] || { echo "$tool failed on $mib MiB (status $status)"; exit 1; }
  local copy
  if [ "$tool" = curl ]; then copy=$work/run/curl.out; else copy=$(ls "$work"/run/downtemp/dntmp*.dat); fi
  cmp -s "$copy" "$work/root/f$mib.bin" || { echo "$tool: bytes differ on $mib MiB"; exit 1; }
  local log=0
  [ -f "$work/run/inetfetch.log" ] && log=$(stat -c %s "$work/run/inetfetch.log")
  local others
  # Busy CPUs over the run, less the run's own CPU time and nginx's.
  others=$(echo "$before $after" | awk -v cpus="$cpus" -v hz="$hz" -v u="$user" -v s="$sys" -v w="$wall" '
    { busy = ($4 - $1) / ($5 - $2) * cpus
      o = busy - (u + s + ($6 - $3) / hz) / w; printf "%.2f", (o < 0 ? 0 : o) }')
  echo "$tool $mib $wall $user $sys $rss $log $load $others" | tee -a "$results" | awk '{
    printf "%-18s %4d MiB  %6.2f s  %7.1f MiB/s  cpu %6.2f ms/MiB  peak %6.1f MiB  log %6.1f MiB  load %5.2f  others %5.2f CPUs\n",
           $1, $2, $3, $2 / $3, ($4 + $5) * 1000 / $2, $6 / 1024, $7 / 1048576, $8, $9 }'
}

echo "download benchmark: $runs runs each, nginx on 127.0.0.1:$port"
echo "machine: $cpus CPUs, load average $loadavg_start at the start"
curl -sS --noproxy '*' -o /dev/null "http://127.0.0.1:$port/f256.bin"  # warm the page cache
tools=(curl inetfetch-default inetfetch-errors)
for mib in 64 256; do
  url=http://127.0.0.1:$port/f$mib.bin
  for run in $(seq "$runs"); do
    # The three take turns, each run starting with the next one.
    for i in 0 1 2; do
      case ${tools[$(((run + i) % 3))]} in
        curl) measure curl "$mib" curl -sS --noproxy '*' -o "$work/run/curl.out" "$url" ;;
        inetfetch-default) measure inetfetch-default "$mib" "$driver" fetch "$lib" "$url" "$work/run" ;;
        inetfetch-errors) measure inetfetch-errors "$mib" "$driver" fetch "$lib" "$url" "$work/run" 1 ;;
      esac
    done
  done
done

echo
echo "summary (best run of each; machine: $cpus CPUs, load average $loadavg_start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end):"
awk -v load_start="$load_start" -v quiet_load="$quiet_load" -v quiet_cpus="$quiet_cpus" '
  { key = $1 " " $2; tp = $2 / $3
    if (!(key in best) || tp > best[key]) { best[key] = tp; cpu[key] = ($4 + $5) * 1000 / $2 }
    if (!(key in rss) || $6 > rss[key]) rss[key] = $6
    if ($2 == 256 && $9 > others) others = $9
    if ($8 > load_max) load_max = $8 }
  END {
    for (mib = 64; mib <= 256; mib *= 4)
      for (t = 1; t <= 3; t++) {
        tool = (t == 1 ? "curl" : t == 2 ? "inetfetch-default" : "inetfetch-errors")
        key = tool " " mib
        printf "  %-18s %4d MiB  %8.1f MiB/s  cpu %6.2f ms/MiB  peak %6.1f MiB\n", tool, mib, best[key], cpu[key], rss[key] / 1024
      }
    quiet = (load_start < quiet_load && others < quiet_cpus)
    verdict = quiet ? "" : " (not counted: machine busy)"
    ratio = best["inetfetch-errors 256"] / best["curl 256"]
    printf "errors-only / curl throughput at 256 MiB: %.2f (target >= 0.50: %s)%s\n", ratio, (ratio >= 0.5 ? "met" : "MISSED"), verdict
    ratio = best["inetfetch-default 256"] / best["curl 256"]
    printf "default mask / curl throughput at 256 MiB: %.2f (target >= 0.20: %s)%s\n", ratio, (ratio >= 0.2 ? "met" : "MISSED"), verdict
    for (t = 2; t <= 3; t++) {
      tool = (t == 2 ? "inetfetch-default" : "inetfetch-errors")
      grow = rss[tool " 256"] / rss[tool " 64"]
      printf "%s peak memory 256 MiB / 64 MiB: %.2f (flat: %s)\n", tool, grow, (grow < 1.2 ? "yes" : "NO")
    }
    if (quiet)
      printf "machine quiet enough: load average %.2f at the start (below %s), other processes at most %.2f CPUs busy during the 256 MiB runs (below %s)\n", load_start, quiet_load, others, quiet_cpus
    else
      printf "LOAD TOO HIGH FOR THE RATIOS TO COUNT: load average %.2f at the start (quiet: below %s; up to %.2f during the runs), other processes up to %.2f CPUs busy during the 256 MiB runs (quiet: below %s). Rerun on a quiet machine.\n", load_start, quiet_load, load_max, others, quiet_cpus
  }' "$results"
