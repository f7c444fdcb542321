#!/bin/sh
# run_daemon.sh <install folder> <scratch folder> [daemon arguments]
# Runs the daemon installed under <scratch>/root in a private mount namespace in which
# <scratch>/root<install folder> is the install folder. Where the install folder does not
# exist, its nearest existing parent is overlaid first, with the overlay's changes kept in
# <scratch>/overlay, so nothing outside the scratch folder is written. The daemon replaces
# this script's process: a signal sent to this process's id reaches the daemon.
set -eu
dir=$1 scratch=$2
shift 2
mkdir -p "$scratch/overlay/upper" "$scratch/overlay/work"
exec unshare --mount --propagation private -- sh -c '
  set -eu
  dir=$1 scratch=$2
  shift 2
  parent=$dir
  while [ ! -d "$parent" ]; do parent=$(dirname "$parent"); done
  if [ "$parent" != "$dir" ]; then
    mount -t overlay uc-overlay \
      -o "lowerdir=$parent,upperdir=$scratch/overlay/upper,workdir=$scratch/overlay/work" "$parent"
    mkdir -p "$dir"
  fi
  mount --bind "$scratch/root$dir" "$dir"
  exec "$dir/vaucsrvc" "$@"' sh "$dir" "$scratch" "$@"
