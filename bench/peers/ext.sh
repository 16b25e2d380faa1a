#!/usr/bin/env bash
# quillmoss's detailed report of IMAGE (drive E:), the disk images and videos (--ext iso,vhdx,mkv).
# usage: ext.sh IMAGE   (QM_BENCH_BUILD: the bench build directory)
set -euo pipefail
exec "$QM_BENCH_BUILD/quillmoss" --device "E:=$1" --ext iso,vhdx,mkv E:
