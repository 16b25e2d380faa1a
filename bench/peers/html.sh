#!/usr/bin/env bash
# quillmoss's HTML report (--format html) of IMAGE, mapped as drive E:.
# usage: html.sh IMAGE   (QM_BENCH_BUILD: the bench build directory)
set -euo pipefail
exec "$QM_BENCH_BUILD/quillmoss" --device "E:=$1" --format html E:
