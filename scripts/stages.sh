# The times of a script's stages, for the table that closes scripts/test.
# Sourced by scripts/test and scripts/sanitize (POSIX sh):
#   stage NAME     ends the running stage, if any, and starts NAME;
#   stage_end      ends the running stage;
#   stage_table    prints every finished stage and its wall-clock time.
# A finished stage adds the line "SECONDS<Tab>NAME" to the file named by
# QM_STAGE_TIMES, made here when unset; a script run by another that set it
# (scripts/sanitize from scripts/test) adds its stages to the same file, its
# names prefixed with QM_STAGE_PREFIX, so that one table shows them all.
if [ -z "${QM_STAGE_TIMES:-}" ]; then
  QM_STAGE_TIMES=$(mktemp "${TMPDIR:-/tmp}/quillmoss-stages.XXXXXX")
  qm_stage_owner=yes
fi
export QM_STAGE_TIMES
qm_stage_name=""
qm_stage_start=0

stage() {
  stage_end
  qm_stage_name=$1
  qm_stage_start=$(date +%s)
}

stage_end() {
  if [ -n "$qm_stage_name" ]; then
    printf '%s\t%s%s\n' "$(($(date +%s) - qm_stage_start))" "${QM_STAGE_PREFIX:-}" \
      "$qm_stage_name" >>"$QM_STAGE_TIMES"
    qm_stage_name=""
  fi
}

# TOTAL_SECONDS, when given, closes the table as its last row.
stage_table() {
  echo "stage times (wall clock, m:ss):"
  awk -F '\t' -v total="${1:-}" '
    BEGIN { width = 5; row = "  %-5s %4d:%02d\n" }
    NR == FNR { if (length($2) > width) width = length($2); next }
    FNR == 1 { row = "  %-" width "s %4d:%02d\n" }
    { printf row, $2, $1 / 60, $1 % 60 }
    END { if (total != "") printf row, "total", total / 60, total % 60 }
  ' "$QM_STAGE_TIMES" "$QM_STAGE_TIMES"
  if [ "${qm_stage_owner:-}" = yes ]; then rm -f "$QM_STAGE_TIMES"; fi
}
