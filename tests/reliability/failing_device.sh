#!/bin/sh
# A real failing device: the image on a loop device behind a device-mapper
# table whose middle stretch is an error target, placed inside the $MFT. The
# scan must end with exit status 1 and the one line "Input/output error (os
# error 5)". Needs root and a kernel with device-mapper; where either is
# missing the case is skipped with a message, not failed.
#
# usage: failing_device.sh PROGRAM IMAGE MFT_OFFSET
set -u
program=$1 image=$2 mft_offset=$3

skip() { echo "skipped: failing device: $1"; exit 0; }
[ "$(id -u)" = 0 ] || skip "not root"
command -v dmsetup >/dev/null 2>&1 || skip "dmsetup is not installed"
dmsetup targets 2>/dev/null | grep -q '^error' || skip "device-mapper is not available"

loop=$(losetup --find --show --read-only "$image") || skip "no loop device"
name=quillmoss-failing-$$
sectors=$(( $(stat -c %s "$image") / 512 ))
bad=$(( mft_offset / 512 + 64 ))   # 32 KiB into the $MFT
trap 'dmsetup remove "$name" 2>/dev/null; losetup -d "$loop"' EXIT
printf '0 %d linear %s 0\n%d 8 error\n%d %d linear %s %d\n' \
  "$bad" "$loop" "$bad" "$(( bad + 8 ))" "$(( sectors - bad - 8 ))" "$loop" "$(( bad + 8 ))" |
  dmsetup create "$name" || skip "dmsetup create failed"

err=$("$program" --device "E:=/dev/mapper/$name" --min-bytes 1 E: 2>&1 >/dev/null)
status=$?
if [ "$status" = 1 ] && [ "$err" = "Input/output error (os error 5)" ]; then
  echo "ok: failing device ends the scan with the read error"
else
  echo "FAIL: failing device: exit $status, stderr: $err"
  exit 1
fi
