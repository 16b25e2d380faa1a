#!/usr/bin/env bash
# quillmoss's detailed report of IMAGE (drive E:), every file older than 0 days, with its time (--older-than 0).
# usage: older.sh IMAGE   (QM_BENCH_BUILD: the bench build directory)
set -euo pipefail
exec "$QM_BENCH_BUILD/quillmoss" --device "E:=$1" --older-than 0 E:
