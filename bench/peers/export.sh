#!/usr/bin/env bash
# quillmoss's whole-volume export (--format ncdu) of IMAGE, mapped as drive E:.
# usage: export.sh IMAGE   (QM_BENCH_BUILD: the bench build directory)
set -euo pipefail
exec "$QM_BENCH_BUILD/quillmoss" --device "E:=$1" --format ncdu E:
