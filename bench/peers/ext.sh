#!/usr/bin/env bash
# quillmoss's detailed report of IMAGE (drive E:), disk images, videos and data files
# (--ext iso,vhdx,mkv,dat,bin).
# usage: ext.sh IMAGE   (QM_BENCH_BUILD: the bench build directory)
set -euo pipefail
exec "$QM_BENCH_BUILD/quillmoss" --device "E:=$1" --ext iso,vhdx,mkv,dat,bin E:
