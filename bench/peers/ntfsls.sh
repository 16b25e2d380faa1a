#!/usr/bin/env bash
# ntfsls -R -l, the files at or above QM_BENCH_THRESHOLD as "SIZE<tab>PATH",
# largest first. Its lines are "SIZE Mon DD HH:MM YYYY NAME" under a "/DIR:"
# heading.
# usage: ntfsls.sh IMAGE
set -euo pipefail
ntfsls -R -l "$1" | awk -v t="$QM_BENCH_THRESHOLD" '
  /^\/.*:$/ { dir = substr($0, 1, length($0) - 1); next }
  $1 + 0 >= t && match($0, /^ *[0-9]+ [A-Za-z]+ +[0-9]+ [0-9:]+ [0-9]+ /) {
    print $1 "\t" dir "/" substr($0, RLENGTH + 1) }' | sort -k1,1nr
