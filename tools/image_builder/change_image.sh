#!/bin/sh
# Builds a second state of a test image: a copy of BASE with the description
# CHANGES carried out on it by ntfs_image_builder, with the manifest, dump and
# export views that make_image.sh writes. On any failure nothing is left
# behind, so the build step runs again.
#
# usage: change_image.sh BUILDER DUMPER BASE CHANGES IMAGE
set -eu
builder=$1 dumper=$2 base=$3 changes=$4 image=$5
stem=${image%.img}

trap 'status=$?; if [ $status -ne 0 ]; then rm -f "$image" "$stem.manifest" "$stem.dump" "$stem.export"; fi' EXIT

rm -f "$image"
cp --sparse=always "$base" "$image"
"$builder" "$changes" "$image" >"$stem.manifest"
"$dumper" "$image" >"$stem.dump"
"$dumper" --export "$image" >"$stem.export"
