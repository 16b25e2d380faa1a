#!/bin/sh
# Builds the image shapes the readers' unit tests need beside the converted
# disks, with qemu-img, qemu-io, ewfacquire and tools/disk_image/write_vhd.py,
# into OUT (build/images/shapes):
#
#   past_chunk.vhdx   a 4100 MiB dynamic VHDX (1 MiB blocks, 512-byte
#                     sectors): its BAT puts a sector-bitmap entry after the
#                     first 4096 blocks (4 GiB); blocks 0, 4096 and 4097 hold
#                     the bytes 0x33, 0x5a and 0xa5 (sparse: a few MiB)
#   base.raw, parent.vhdx, one_sector.raw, one_sector.vhdx
#                     a 2 MiB disk of 0x11 as a VHDX (1 MiB blocks), and a
#                     differencing VHDX over it whose content differs in one
#                     sector, the first of block 1 (0x22): that block is
#                     partially present with its bitmap byte 0x01
#   tail.qcow2        a 1 MiB qcow2 with two clusters written compressed by
#                     qemu-io (0x41, then 0x42): the file ends inside the
#                     last sector its last compressed cluster claims
#   holes.raw, holes.vmdk
#                     96 MiB with 1 MiB of 0x61 at 0 and of 0x62 at 64 MiB,
#                     and its streamOptimized VMDK (grain tables of 32 MiB)
#   small.raw, small.vmdk, over.qcow2, over.vmdk
#                     1 MiB of 0x11, as raw and as VMDK, under 4 MiB
#                     overlays (qcow2 over the raw file, VMDK over the VMDK)
#   two_tables.E01    clusters512.img (128 MiB) in 8 KiB chunks, EnCase 5
#                     format: 16375 chunks to a table, so its one segment
#                     holds two sectors/table pairs
#
# usage: make_shapes.sh QEMU_IMG QEMU_IO EWFACQUIRE PYTHON3 WRITE_VHD IMAGES OUT
set -eu
qemu_img=$1 qemu_io=$2 ewfacquire=$3 python3=$4 write_vhd=$5 images=$6 out=$7

rm -rf "$out"
mkdir -p "$out"
trap 'status=$?; if [ $status -ne 0 ]; then rm -rf "$out"; fi' EXIT
cd "$out"
io() { "$qemu_io" "$@" >/dev/null; }

"$qemu_img" create -q -f vhdx -o block_size=1M past_chunk.vhdx 4100M
io -f vhdx -c "write -P 0x33 0 1M" -c "write -P 0x5a 4G 1M" -c "write -P 0xa5 4097M 1M" \
  past_chunk.vhdx

truncate -s 2M base.raw
io -f raw -c "write -P 0x11 0 2M" base.raw
"$qemu_img" convert -f raw -O vhdx -o block_size=1M base.raw parent.vhdx
cp base.raw one_sector.raw
io -f raw -c "write -P 0x22 1M 512" one_sector.raw
"$python3" "$write_vhd" vhdx one_sector.vhdx one_sector.raw --block-mib 1 \
  --parent parent.vhdx base.raw --by-sector

"$qemu_img" create -q -f qcow2 tail.qcow2 1M
io -f qcow2 -c "write -c -P 0x41 0 64k" -c "write -c -P 0x42 64k 64k" tail.qcow2

truncate -s 96M holes.raw
io -f raw -c "write -P 0x61 0 1M" -c "write -P 0x62 64M 1M" holes.raw
"$qemu_img" convert -f raw -O vmdk -o subformat=streamOptimized holes.raw holes.vmdk

truncate -s 1M small.raw
io -f raw -c "write -P 0x11 0 1M" small.raw
"$qemu_img" convert -f raw -O vmdk small.raw small.vmdk
"$qemu_img" create -q -f qcow2 -b small.raw -F raw over.qcow2 4M
"$qemu_img" create -q -f vmdk -b small.vmdk -F vmdk over.vmdk 4M

"$ewfacquire" -u -q -f encase5 -b 16 -c fast -t two_tables "$images/clusters512.img" >/dev/null

# The VMDK as qemu-img reads it, or stop.
"$qemu_img" compare -q -f vmdk -F raw holes.vmdk holes.raw
touch made
