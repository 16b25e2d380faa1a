#!/bin/sh
# Checks the whole-disk test images against The Sleuth Kit's view of their
# partition tables: `mmls` (with -b 4096 for the disk in 4096-byte sectors,
# whose table make_disk.py writes itself) must print exactly NAME.mmls.
#
# usage: check_disk_layout.sh MMLS IMAGE_DIR EXPECTED_DIR
set -u
mmls=$1 images=$2 expected=$3
status=0
for entry in disk_gpt4k:4096 disk_gpt512:512 disk_mbr_logical:512; do
  name=${entry%%:*} sector=${entry#*:}
  if [ ! -s "$images/$name.img" ]; then
    echo "$images/$name.img is missing: the build makes it (target test_images)"
    status=1
    continue
  fi
  if "$mmls" -b "$sector" "$images/$name.img" | diff -u "$expected/$name.mmls" -; then
    echo "$name: as expected"
  else
    echo "$name: mmls differs from $name.mmls"
    status=1
  fi
done
exit $status
