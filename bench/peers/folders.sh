#!/usr/bin/env bash
# quillmoss's detailed report of IMAGE (drive E:), the folder totals (--folders 1).
# usage: folders.sh IMAGE   (QM_BENCH_BUILD: the bench build directory)
set -euo pipefail
exec "$QM_BENCH_BUILD/quillmoss" --device "E:=$1" --folders 1 E:
