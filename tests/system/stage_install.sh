#!/bin/sh
# stage_install.sh <build folder> <scratch folder>
# Installs the build with DESTDIR into <scratch>/root, as a package would install it into
# /, and adds what the machine of a real install already has: the agent infrastructure's
# service libraries (stand-ins, in the install folder, where libnebint's run-time path
# finds them) and the agent program (a stand-in, "vantuagent" in the install folder).
# Prints the install folder (as installed, e.g. /usr/lib/Velmora/VantuAgent).
set -eu
build=$1 scratch=$2
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
dir=$prefix/lib/Velmora/VantuAgent
DESTDIR=$scratch/root cmake --install "$build" >/dev/null
install=$scratch/root$dir
standins=$build/standins
for name in journal.so devident.so libcourier.so; do
  install -m 0755 "$standins/nebint/full/$name" "$install/$name"
done
install -m 0755 "$standins/nebint/libnebint_standin_recorder.so" "$install/"
install -m 0755 "$standins/agent/vantuagent" "$install/vantuagent"
echo "$dir"
