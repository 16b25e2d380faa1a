#!/bin/sh
# Builds one test image: formats a sparse file of SIZE bytes with mkntfs,
# carries out the description with ntfs_image_builder (its manifest goes to
# NAME.manifest) and writes the library's view of the result to NAME.dump, and
# its view of the whole-volume export to NAME.export.
# On any failure nothing is left behind, so the build step runs again.
#
# usage: make_image.sh MKNTFS BUILDER DUMPER DESCRIPTION IMAGE SIZE [MKNTFS_ARGS...]
set -eu
mkntfs=$1 builder=$2 dumper=$3 description=$4 image=$5 size=$6
shift 6
stem=${image%.img}
log=$stem.log

cleanup_on_failure() {
  rm -f "$image" "$stem.manifest" "$stem.dump" "$stem.export"
}
trap 'status=$?; if [ $status -ne 0 ]; then cleanup_on_failure; fi; rm -f "$log"' EXIT

rm -f "$image"
truncate -s "$size" "$image"
if ! "$mkntfs" -F -q -Q "$@" "$image" >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
"$builder" "$description" "$image" >"$stem.manifest"
"$dumper" "$image" >"$stem.dump"
"$dumper" --export "$image" >"$stem.export"
