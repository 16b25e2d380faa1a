#!/usr/bin/env bash
# quillmoss listing every file of IMAGE (mapped as drive E:) that holds data,
# as a program that shows a whole drive asks for it: --min-bytes 1 --limit 0.
# usage: quillmoss-all.sh IMAGE   (QM_BENCH_BUILD: the bench build directory)
set -euo pipefail
exec "$QM_BENCH_BUILD/quillmoss" --device "E:=$1" --min-bytes 1 --limit 0 E:
