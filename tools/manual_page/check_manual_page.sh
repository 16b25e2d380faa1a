#!/usr/bin/env bash
# check_manual_page.sh WRITER PAGE SCRATCH: PAGE must be exactly what WRITER
# writes, and man must render it with no warning.
set -euo pipefail
writer=$1 page=$2 scratch=$3

"$writer" >"$scratch"
if ! diff -u "$page" "$scratch"; then
  echo "man/quillmoss.1 is not what the options and rules say; write it again with:" >&2
  echo "  $writer > man/quillmoss.1" >&2
  exit 1
fi

# man's own warnings (groff -ww), with the page laid out at 80 columns.
warnings=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings=w -l "$page" 2>&1 >/dev/null)
if [[ -n $warnings ]]; then
  printf 'man -l %s warns:\n%s\n' "$page" "$warnings" >&2
  exit 1
fi
rendered=$(MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$page" 2>/dev/null)
[[ $rendered == *"--min-bytes N"* ]] || { echo "man -l $page shows no options" >&2; exit 1; }
