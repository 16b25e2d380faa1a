#!/usr/bin/env bash
# The read floor with the scan's per-slot working copy: the scan's requests,
# and every slot in use copied once, and nothing else.
# usage: floor-copy.sh IMAGE   (QM_BENCH_BUILD: the bench build directory)
set -euo pipefail
exec "$QM_BENCH_BUILD/bench/mft_read_floor" --copy-slots "$1"
