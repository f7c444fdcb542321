#!/usr/bin/env bash
# Checks that every dynamic symbol each deliverable library defines is listed in
# that library's export map. Names a map lists that the library does not define
# (yet) are reported as a note only.
# usage: check_exports.sh <product folder> <source folder>
set -uo pipefail
product=$1
src=$2
status=0

# Names and glob patterns of the global: sections of a version script.
map_names() {
  sed -e 's@/\*.*\*/@@g' -e 's@#.*@@' "$1" | tr '\n' ' ' | sed -e 's/[{}]/ /g' |
    awk '{ n = split($0, parts, ";");
           for (i = 1; i <= n; i++) {
             item = parts[i]; gsub(/^[ \t]+|[ \t]+$/, "", item);
             if (item ~ /^local:/) { scope = "local"; sub(/^local:[ \t]*/, "", item) }
             if (item ~ /^global:/) { scope = "global"; sub(/^global:[ \t]*/, "", item) }
             if (item ~ /^extern[ \t]+"C\+\+"/) sub(/^extern[ \t]+"C\+\+"[ \t]*/, "", item);
             gsub(/^"|"$/, "", item);
             if (scope == "global" && item != "") print item } }'
}

check() {  # check <library file> <export map>
  local lib=$product/$1 map=$src/$2
  if [ ! -f "$lib" ]; then
    echo "FAIL: $1 was not built"; status=1; return
  fi
  mapfile -t patterns < <(map_names "$map")
  mapfile -t raw < <(nm -D --defined-only "$lib" | awk 'NF >= 3 { print $3 }')
  mapfile -t pretty < <(nm -D -C --defined-only "$lib" | awk 'NF >= 3 { $1 = ""; $2 = ""; sub(/^  /, ""); print }')
  local i p found
  for i in "${!raw[@]}"; do
    found=0
    for p in "${patterns[@]}"; do
      # shellcheck disable=SC2053
      if [[ ${raw[$i]} == $p || ${pretty[$i]} == $p ]]; then found=1; break; fi
    done
    if [ $found -eq 0 ]; then
      echo "FAIL: $1 exports ${pretty[$i]} (${raw[$i]}), which $2 does not list"
      status=1
    fi
  done
  for p in "${patterns[@]}"; do
    found=0
    for i in "${!raw[@]}"; do
      if [[ ${raw[$i]} == $p || ${pretty[$i]} == $p ]]; then found=1; break; fi
    done
    [ $found -eq 1 ] || echo "note: $1 does not define $p (yet)"
  done
}

check updtengine.so engine/exports.map
check inetfetch.so inetfetch/exports.map
check libnebint.so nebint/exports.map
check ucsdrv.so ucsdrv/exports.map
check preupfix.so plugins/preupfix.map
check pstupfix.so plugins/pstupfix.map
# Libraries that carry copies of the same shared code never bind to each other's: nothing
# one of them leaves undefined may be defined by another, but the process-wide application
# name (and the engine's factory pair, which the service library may look up).
no_cross_binding() {  # no_cross_binding <library> <other library...>
  local lib=$1; shift
  local other name
  mapfile -t undefined < <(nm -D --undefined-only "$product/$lib" | awk '{ print $NF }' | sed 's/@.*//')
  for other in "$@"; do
    mapfile -t defined < <(nm -D --defined-only "$product/$other" | awk 'NF >= 3 { print $3 }')
    for name in "${undefined[@]}"; do
      case $name in g_szAppName__|InitUpdtEngineInstance|DeinitUpdtEngineInstance) continue ;; esac
      if printf '%s\n' "${defined[@]}" | grep -qxF -- "$name"; then
        echo "FAIL: $lib would bind $name to $other"; status=1
      fi
    done
  done
}
no_cross_binding updtengine.so inetfetch.so ucsdrv.so
no_cross_binding inetfetch.so updtengine.so ucsdrv.so
no_cross_binding ucsdrv.so updtengine.so inetfetch.so

[ $status -eq 0 ] && echo "every exported symbol is listed; no library binds to another's copies"
exit $status
