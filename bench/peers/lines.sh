#!/usr/bin/env bash
# The write floor of the whole listing: the lines quillmoss-all printed for
# this image (QM_BENCH_LINES), written to standard output one write per line
# through the program's own output stream, and nothing else.
# usage: lines.sh IMAGE   (QM_BENCH_BUILD: the bench build directory)
set -euo pipefail
exec "$QM_BENCH_BUILD/bench/line_write_floor" "$QM_BENCH_LINES"
