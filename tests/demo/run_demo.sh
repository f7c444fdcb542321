#!/usr/bin/env bash
# Runs the system's main job on embedded defaults: builds the project, writes a
# sample product folder and a local update source, runs one update cycle through
# the host program (check, fetch, extract, apply, with the host installing the
# files it is handed) and prints what was installed. Run as root.
#
#   bash tests/demo/run_demo.sh [build folder]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
[ "$(id -u)" = 0 ] || { echo "run as root" >&2; exit 1; }

bash "$top/tests/setup.sh"
cmake -S "$top" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j "$(nproc)" --target update_host updtengine uc_standins >/dev/null

scratch=$(mktemp -d /tmp/uc-demo.XXXXXX)
product=$scratch/product
source=$scratch/update-source
mkdir -p "$scratch/logs"

# One update type (id 26, index-driven) with two definition files: a monthly one
# carrying a program and a rules file, and a later patch with a new program, a new
# definitions date and an after-update plug-in.
cat >"$scratch/spec.json" <<JSON
{"installed": {"version": [5, 3], "date": "2024-01-01 00:00:00", "master": 1},
 "source": {"master": 2},
 "types": [{"id": 26, "type": 2, "folder": "", "flags": 3,
            "installed_index_bin": 1, "new_index_bin": 2,
            "defs": [
   {"name": "patch0105.dat",
    "header": {"frequency": "i", "restart": 1, "from": [5, 0], "to": [5, 9],
               "date": "2024-01-05 00:00:00", "flags": {"after_dll": 1}, "after_dll_count": 1},
    "files": [{"name": "scanengine.bin", "text": "scan engine build 2024-01-05\n"},
              {"name": "0000001a_pstupfix1.so", "text": "after-update plug-in\n"},
              {"name": "scanver.cnf", "hex": "09006300e8070100000005000600000000000000"}]},
   {"name": "monthly0103.dat",
    "header": {"frequency": "h", "from": [5, 0], "to": [5, 9], "date": "2024-01-03 00:00:00"},
    "files": [{"name": "scanengine.bin", "text": "scan engine build 2024-01-03\n"},
              {"name": "rules.db", "text": "rules of 2024-01-03\n"}]}]}]}
JSON
python3 "$top/tests/fixtures/build_fixtures.py" tree --spec "@$scratch/spec.json" \
  --product "$product" --source "$source" --standins "$build/standins" >/dev/null

echo "product folder: $product"
echo "update source:  $source"
echo
"$build/tests/host/update_host" --product "$product" --source "$source" --log "$scratch/logs"
echo
echo "product folder after the update:"
(cd "$product" && find . -maxdepth 1 -type f -printf '  %-28f %8s bytes\n' | sort)
echo
echo "engine log: $scratch/logs/updtengine.log"
