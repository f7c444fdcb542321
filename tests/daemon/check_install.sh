#!/bin/sh
# check_install.sh <build folder> <install folder>
# Installs the build with DESTDIR into a scratch folder and checks the layout: the daemon
# and the six libraries in the install folder, 0755, the daemon's run-time library path
# the install folder, and nothing installed anywhere else.
set -eu
build=$1 dir=$2
scratch=$(mktemp -d /tmp/uc-install.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
DESTDIR=$scratch cmake --install "$build" >/dev/null
fail() { echo "FAIL: $*" >&2; exit 1; }
for name in vaucsrvc updtengine.so inetfetch.so libnebint.so ucsdrv.so preupfix.so pstupfix.so; do
  [ -f "$scratch$dir/$name" ] || fail "$name missing from $dir"
  [ "$(stat -c %a "$scratch$dir/$name")" = 755 ] || fail "$name is not 0755"
done
[ -d "$scratch$dir/uclogs" ] || fail "uclogs/ missing"
runpath=$(readelf -d "$scratch$dir/vaucsrvc" | sed -n 's/.*R.*PATH.*\[\(.*\)\]/\1/p')
[ "$runpath" = "$dir" ] || fail "daemon run-time path is '$runpath', not $dir"
others=$(cd "$scratch" && find . -type f | grep -v "^.$dir/" || true)
[ -z "$others" ] || fail "installed outside $dir: $others"
echo "install layout ok"
