#!/usr/bin/env bash
# dd of the $MFT's extents, 16 MiB blocks. The extents ("offset length" in
# bytes, from mft_read_floor --print-extents) are listed before the timing.
# usage: dd.sh IMAGE   (QM_BENCH_EXTENTS: the file of extents)
set -euo pipefail
while read -r offset length; do
  dd if="$1" of=/dev/null bs=16M iflag=skip_bytes,count_bytes skip="$offset" count="$length" \
    status=none
done <"$QM_BENCH_EXTENTS"
