#!/usr/bin/env bash
# The read floor: exactly the scan's requests over the $MFT, and nothing else.
# usage: floor.sh IMAGE   (QM_BENCH_BUILD: the bench build directory)
set -euo pipefail
exec "$QM_BENCH_BUILD/bench/mft_read_floor" "$1"
