#!/bin/sh
# Checks the whole-disk test images against The Sleuth Kit's view of their
# partition tables: `mmls` (with -b 4096 for the disk in 4096-byte sectors,
# whose table make_disk.py writes itself) must print exactly NAME.mmls. The
# disks whose tables were patched after sfdisk (EBR slots, a hybrid MBR, a
# damaged primary GPT) are also listed by fdisk, whose partition numbers
# are Linux's: `fdisk -l` must print exactly NAME.fdisk.
#
# usage: check_disk_layout.sh MMLS IMAGE_DIR EXPECTED_DIR FDISK
set -u
mmls=$1 images=$2 expected=$3 fdisk=${4:-fdisk}
status=0
for entry in disk_gpt4k:4096 disk_gpt512:512 disk_mbr_logical:512 disk_ebr_link2:512 \
             disk_ebr_slots23:512 disk_gpt_hybrid:512 disk_gpt_hybrid_backup:512; do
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
  if [ -f "$expected/$name.fdisk" ]; then
    if (cd "$images" && "$fdisk" -l -o Device,Start,End,Sectors,Type "$name.img" 2>&1) |
        diff -u "$expected/$name.fdisk" -; then
      echo "$name: fdisk as expected"
    else
      echo "$name: fdisk differs from $name.fdisk"
      status=1
    fi
  fi
done
exit $status
