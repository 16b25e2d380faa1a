#!/usr/bin/env bash
# fls -r -p -m, the files at or above QM_BENCH_THRESHOLD as "SIZE<tab>PATH",
# largest first, without named streams and NTFS metadata files.
# usage: fls.sh IMAGE
set -euo pipefail
fls -r -p -m E: "$1" | awk -F'|' -v t="$QM_BENCH_THRESHOLD" '
  $7 + 0 >= t && index(substr($2, 3), ":") == 0 && substr($2, 4, 1) != "$" {
    print $7 "\t" $2 }' | sort -k1,1nr
