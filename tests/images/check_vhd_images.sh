#!/bin/sh
# The VHD and VHDX images our writer makes, as an independent reader
# (vhdiinfo, package libvhdi-utils) sees them: each differencing child names
# its parent's identifier and is differential, the 4096-byte-sector VHDX
# says so, and every virtual size is that of the raw disk it holds.
# usage: check_vhd_images.sh VHDIINFO IMAGE_DIR
set -u
vhdiinfo=$1
dir=$2
failed=0
field() { "$vhdiinfo" "$dir/$1" 2>&1 | sed -n "s/^[[:space:]]*$2[[:space:]]*: //p"; }
expect() {
  if [ "$2" != "$3" ]; then
    echo "$1: got '$2', want '$3'"
    failed=1
  fi
}
for ext in vhd vhdx; do
  expect "child_second.$ext disk type" "$(field child_second.$ext 'Disk type')" Differential
  expect "child_second.$ext parent identifier" "$(field child_second.$ext 'Parent identifier')" \
    "$(field parent_windows.$ext Identifier)"
  expect "child_second.$ext media size" "$(field child_second.$ext 'Media size')" \
    "16 MiB ($(stat -c %s "$dir/e2e_second.img") bytes)"
done
expect "child_second.vhd parent filename" "$(field child_second.vhd 'Parent filename')" \
  parent_windows.vhd
expect "disk_gpt4k.4k.vhdx sector size" "$(field disk_gpt4k.4k.vhdx 'Bytes per sector')" \
  "4096 bytes"
expect "disk_gpt4k.4k.vhdx media size" "$(field disk_gpt4k.4k.vhdx 'Media size')" \
  "31 MiB ($(stat -c %s "$dir/disk_gpt4k.img") bytes)"
expect "disk_gpt512.logged.vhdx disk type" "$(field disk_gpt512.logged.vhdx 'Disk type')" Dynamic
exit $failed
