#!/usr/bin/env bash
# quillmoss's detailed report of IMAGE (drive E:), the sizes on disk (--on-disk 1).
# usage: on-disk.sh IMAGE   (QM_BENCH_BUILD: the bench build directory)
set -euo pipefail
exec "$QM_BENCH_BUILD/quillmoss" --device "E:=$1" --on-disk 1 E:
