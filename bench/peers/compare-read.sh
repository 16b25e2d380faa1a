#!/usr/bin/env bash
# The reading of the earlier export alone: quillmoss --compare IMAGE.old.json
# with a drive whose device does not exist, so that the run ends right after
# the export is read (and judged), at the open of the device. Succeeds when
# that is where it ended.
# usage: compare-read.sh IMAGE   (QM_BENCH_BUILD: the bench build directory)
set -uo pipefail
err=$("$QM_BENCH_BUILD/quillmoss" --device "E:=/nonexistent/quillmoss-bench" \
  --compare "${1%.img}.old.json" E: 2>&1 >/dev/null)
[[ $? == 1 && $err != *"cannot read the export"* ]]
