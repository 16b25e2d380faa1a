#!/usr/bin/env bash
# quillmoss with its default settings on IMAGE, mapped as drive E:.
# usage: quillmoss.sh IMAGE   (QM_BENCH_BUILD: the bench build directory)
set -euo pipefail
exec "$QM_BENCH_BUILD/quillmoss" --device "E:=$1" E:
