#!/usr/bin/env bash
# quillmoss --compare: the second state of IMAGE (IMAGE-changed.img, 5 % of
# its files changed, see bench/make_changes.py) compared with the export of
# IMAGE made before the change (IMAGE.old.json), drive E:.
# usage: compare.sh IMAGE   (QM_BENCH_BUILD: the bench build directory)
set -euo pipefail
exec "$QM_BENCH_BUILD/quillmoss" --device "E:=${1%.img}-changed.img" --compare "${1%.img}.old.json" E:
