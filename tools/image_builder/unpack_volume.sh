#!/bin/sh
# Unpacks a gzip-compressed volume into a sparse file and writes the library's
# view of it next to it (DUMP, and its export view beside it with the suffix
# .export). A volume the library cannot open gets a dump with a single comment
# line saying so. With DUMPER and DUMP given as -, the archive (a whole disk)
# is only unpacked.
#
# usage: unpack_volume.sh DUMPER ARCHIVE VOLUME DUMP
set -eu
dumper=$1 archive=$2 volume=$3 dump=$4
export_view=${dump%.dump}.export
trap 'status=$?; if [ $status -ne 0 ]; then rm -f "$volume"; [ "$dump" = - ] || rm -f "$dump" "$export_view"; fi' EXIT
rm -f "$volume"
gzip -dc "$archive" | dd of="$volume" conv=sparse bs=1M status=none
[ "$dump" = - ] && exit 0
if ! "$dumper" "$volume" >"$dump" 2>/dev/null; then
  echo "# unreadable by the library" >"$dump"
fi
if ! "$dumper" --export "$volume" >"$export_view" 2>/dev/null; then
  echo "# unreadable by the library" >"$export_view"
fi
