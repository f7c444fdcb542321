#!/bin/sh
# check_install.sh <build folder> <install folder>
# Installs the build with DESTDIR into a scratch folder, once under the caller's umask and
# once under umask 000, and checks the layout: the daemon and the six libraries in the
# install folder, 0755, the daemon's run-time library path the install folder, nothing
# group- or world-writable on the way to it, and nothing installed anywhere else.
set -eu
build=$1 dir=$2
scratch=$(mktemp -d /tmp/uc-install.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

check() {  # check <scratch root>
  root=$1
  for name in vaucsrvc updtengine.so inetfetch.so libnebint.so ucsdrv.so preupfix.so pstupfix.so; do
    [ -f "$root$dir/$name" ] || fail "$name missing from $dir"
    [ "$(stat -c %a "$root$dir/$name")" = 755 ] || fail "$name is not 0755"
  done
  [ -d "$root$dir/uclogs" ] || fail "uclogs/ missing"
  runpath=$(readelf -d "$root$dir/vaucsrvc" | sed -n 's/.*R.*PATH.*\[\(.*\)\]/\1/p')
  [ "$runpath" = "$dir" ] || fail "daemon run-time path is '$runpath', not $dir"
  others=$(cd "$root" && find . -type f | grep -v "^.$dir/" || true)
  [ -z "$others" ] || fail "installed outside $dir: $others"
  writable=$(find "$root" -mindepth 1 -perm /022 || true)
  [ -z "$writable" ] || fail "group- or world-writable: $writable"
}

mkdir "$scratch/default" "$scratch/open"
chmod 755 "$scratch"/default "$scratch"/open
DESTDIR=$scratch/default cmake --install "$build" >/dev/null
check "$scratch/default"
(umask 000 && DESTDIR=$scratch/open cmake --install "$build" >/dev/null)
check "$scratch/open"
echo "install layout ok"
