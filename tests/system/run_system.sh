#!/usr/bin/env bash
# Runs the real system once, as root: installs the packages, builds, installs the build
# with DESTDIR into a scratch folder under /tmp and adds the stand-ins of what a real
# machine has (the agent infrastructure's services, the agent program, the archive,
# incremental and merge libraries), writes the options file (HTTP, resume on), serves a
# sample update from nginx on 127.0.0.1 and runs the daemon in the foreground in a private
# mount namespace in which the scratch install is the install folder. After the first
# update cycle it shows what changed and where the logs are, then stops the daemon with
# SIGTERM. Nothing outside the scratch folder is written.
#
#   bash tests/system/run_system.sh [build folder]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
here=$top/tests/system
[ "$(id -u)" = 0 ] || { echo "run as root" >&2; exit 1; }

bash "$top/tests/setup.sh"
cmake -S "$top" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j "$(nproc)" --target vaucsrvc updtengine inetfetch nebint ucsdrv \
  preupfix pstupfix uc_standins nebint_standins standin_vantuagent >/dev/null

scratch=$(mktemp -d /tmp/uc-system.XXXXXX)
chmod 0755 "$scratch"
dir=$(sh "$here/stage_install.sh" "$build" "$scratch")
install=$scratch/root$dir
source=$scratch/update-source
records=$scratch/records
mkdir -p "$records"

# One update type (id 26, its files below "daily/" on the server) with one definition
# file: a new engine, rules and definitions version, and the after-update plug-in, which
# asks the service to restart the agent once the files are installed.
python3 "$top/tests/fixtures/build_fixtures.py" scanver "$scratch/scanver.cnf" \
  --major 5 --minor 6 --date "2024-01-05 06:07:08"
cat >"$scratch/spec.json" <<JSON
{"installed": {"version": [5, 3], "date": "2024-01-01 00:00:00", "master": 1},
 "source": {"master": 2},
 "types": [{"id": 26, "type": 2, "folder": "daily", "flags": 1,
            "installed_index_bin": 1, "new_index_bin": 2,
            "defs": [
   {"name": "upd0105.dat",
    "header": {"frequency": "i", "restart": 0, "from": [5, 0], "to": [5, 9],
               "date": "2024-01-05 00:00:00", "flags": {"after_dll": 1}, "after_dll_count": 1},
    "files": [{"name": "scanengine.bin", "text": "scan engine build 2024-01-05\n"},
              {"name": "rules.db", "size": 300000},
              {"name": "0000001a_pstupfix1.so", "file": "$build/product/pstupfix.so"},
              {"name": "scanver.cnf", "file": "$scratch/scanver.cnf"}]}]}]}
JSON
python3 "$top/tests/fixtures/build_fixtures.py" tree --spec "@$scratch/spec.json" \
  --product "$install" --source "$source" --standins "$build/standins" --under-folder >/dev/null

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
port=$(free_port) control=$(free_port)
mkdir -p "$scratch/nginx"
sh "$top/tests/servers/nginx/run_nginx.sh" "$source" "$scratch/nginx" "$port" "$control" demo \
  >"$scratch/nginx/out.log" 2>&1 &
nginx_pid=$!
daemon_pid=
cleanup() {
  [ -n "$daemon_pid" ] && kill -TERM "$daemon_pid" 2>/dev/null || true
  kill -TERM "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 100); do
  curl -fs -o /dev/null "http://127.0.0.1:$control/probe" && break
  sleep 0.1
done

python3 "$top/tests/tools/make_ucopt.py" "$build/uc_build_settings.json" "$install/ucopt.dat" \
  "{\"inetmode\": true, \"urllist\": [\"http://127.0.0.1:$port/\"], \"downloadresume\": true}"

version() {
  python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(20); v=struct.unpack("<hh8H",d);
print("%d.%02d, definitions of %04d-%02d-%02d" % (v[0], v[1], v[2], v[3], v[5]))' "$1"
}
# Name, size and checksum of every file of the install folder.
listing() {
  (cd "$install" && find . -maxdepth 1 -type f -printf '%f\n' | sort | while read -r f; do
     printf '%-24s %8s bytes  %s\n' "$f" "$(stat -c %s "$f")" "$(md5sum <"$f" | cut -c1-12)"
   done)
}
listing >"$scratch/before.txt"
before_version=$(version "$install/scanver.cnf")

echo "install folder: $dir  (here: $install)"
echo "update source:  http://127.0.0.1:$port/  (files in $source)"
echo "starting vaucsrvc in the foreground ..."
UC_STANDIN_CALL_LOG=$records/calls.log UC_AGENT_RECORD=$records/agent.log \
  STANDIN_LOG=$records/archive.log \
  sh "$here/run_daemon.sh" "$dir" "$scratch" -f &
daemon_pid=$!

log=$install/uclogs/uc.log
for _ in $(seq 3000); do
  grep -q "	HandleUpdates	[0-9]*	Exit$" "$log" 2>/dev/null && break
  kill -0 "$daemon_pid" 2>/dev/null || { echo "the daemon ended early" >&2; exit 1; }
  sleep 0.1
done
grep -q "	HandleUpdates	[0-9]*	Exit$" "$log" || { echo "no update cycle ended" >&2; exit 1; }

echo
echo "first update cycle done:"
echo "  definitions version: $before_version  ->  $(version "$install/scanver.cnf")"
echo "  files added or changed in the install folder (name, size, MD5):"
listing | comm -13 "$scratch/before.txt" - | sed 's/^/    /'
echo "  update notification sent to the agent infrastructure: $(grep -c "^RPCProcessCommand	1004	" "$records/calls.log" || true)"
echo "  agent restarts received: $(grep -c "^args	-service	restartVAUC	end" "$records/agent.log" 2>/dev/null || true)"

kill -TERM "$daemon_pid"
status=0
wait "$daemon_pid" || status=$?
daemon_pid=
echo
echo "vaucsrvc stopped by SIGTERM, exit status $status"
echo "logs: $install/uclogs/uc.log (daemon and service), updtengine.log and inetfetch.log beside it"
echo "scratch folder (remove when done): $scratch"
exit "$status"
