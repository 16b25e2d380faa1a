#!/usr/bin/env bash
# A read-only ntfs-3g FUSE mount at QM_BENCH_MOUNT, find -size, sort, unmount.
# The daemon detaches, so its CPU time is not counted; unmounting ends it.
# usage: fuse.sh IMAGE
set -uo pipefail
m=$QM_BENCH_MOUNT
ntfs-3g -o ro "$1" "$m" || exit 1
find "$m" -type f -size +$((QM_BENCH_THRESHOLD - 1))c -printf '%s\t%p\n' | sort -k1,1nr
s=$?
umount "$m" || fusermount3 -u "$m"
exit $s
