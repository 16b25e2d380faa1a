#!/usr/bin/env bash
# quillmoss on the bench volume placed in a GPT disk ($1 with .img replaced
# by .disk.vhdx, made by scripts/bench), mapped as drive E:.
# usage: disk-vhdx.sh IMAGE   (QM_BENCH_BUILD: the bench build directory)
set -euo pipefail
exec "$QM_BENCH_BUILD/quillmoss" --device "E:=${1%.img}.disk.vhdx" E:
