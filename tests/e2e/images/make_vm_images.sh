#!/bin/sh
# Builds the VMDK and qcow2 images of the end-to-end tests from the raw test
# volumes, with qemu-img, into OUT (build/images/vm), and checks each one
# against qemu-img's own reading of it (convert -O raw, byte for byte) and,
# for the chains, against the builder's dump of the layer it stands for.
#
#   straddle.img   a 2112 MiB raw disk whose one NTFS partition (the volume
#                  disk_windows.img) starts at 2047 MiB, across the first
#                  2 GiB extent boundary of the twoGbMaxExtent kinds
#   straddle-*.vmdk  that disk in each VMDK kind; straddle.qcow2
#   basic-*.qcow2, basic-*.vmdk   the 256 MiB volume basic.img: qcow2 compat
#                  0.10 and 1.1, compressed, extended L2 (also compressed),
#                  VMDK monolithicSparse and streamOptimized
#   chainN.img     three layers of one volume: chain1 is e2e_chain.img, each
#                  next one the one before with a description carried out
#   chain1-flat.vmdk  chain1 as a monolithicFlat VMDK (and its extent)
#   stale2.vmdk    a child of stale1.vmdk (a copy of chain1.vmdk) written to
#                  after the child was made, so their CIDs no longer agree
#   chainN.qcow2   chain2 and chain3 as overlays (chain2.qcow2 backed by the
#                  raw chain1.img, chain3.qcow2 by chain2.qcow2); the same
#                  as VMDK children (chain1.vmdk <- chain2.vmdk <- chain3.vmdk)
#
# usage: make_vm_images.sh QEMU_IMG QEMU_IO SFDISK PYTHON3 BUILDER DUMPER IMAGES OUT SRC
#   IMAGES holds basic.img, disk_windows.img and e2e_chain.img; SRC is this
#   directory (the chain descriptions and write_overlay.py).
set -eu
qemu_img=$1 qemu_io=$2 sfdisk=$3 python3=$4 builder=$5 dumper=$6 images=$7 out=$8 src=$9
stamp=$out/made

rm -rf "$out"
mkdir -p "$out"
trap 'status=$?; if [ $status -ne 0 ]; then rm -rf "$out"; fi' EXIT
cd "$out"

# Same bytes as qemu-img reads them, or stop.
check() {  # IMAGE RAW
  "$qemu_img" convert -O raw "$1" check.raw
  if ! cmp -s check.raw "$2"; then
    echo "$1 does not read as $2" >&2
    exit 1
  fi
  rm -f check.raw
}

# The disk across the extent boundary.
truncate -s 2112M straddle.img
echo 'start=4192256, size=32768, type=7' | "$sfdisk" -q straddle.img >/dev/null
dd if="$images/disk_windows.img" of=straddle.img bs=1M seek=2047 conv=notrunc,sparse status=none
for kind in monolithicSparse monolithicFlat twoGbMaxExtentSparse twoGbMaxExtentFlat streamOptimized; do
  "$qemu_img" convert -f raw -O vmdk -o subformat=$kind straddle.img straddle-$kind.vmdk
  check straddle-$kind.vmdk straddle.img
done
"$qemu_img" convert -f raw -O qcow2 straddle.img straddle.qcow2
check straddle.qcow2 straddle.img

cp --sparse=always "$images/basic.img" basic.img
"$qemu_img" convert -f raw -O qcow2 -o compat=0.10 basic.img basic-v2.qcow2
"$qemu_img" convert -f raw -O qcow2 -o compat=1.1 basic.img basic-v3.qcow2
"$qemu_img" convert -f raw -O qcow2 -c basic.img basic-compressed.qcow2
"$qemu_img" convert -f raw -O qcow2 -o extended_l2=on basic.img basic-extended.qcow2
"$qemu_img" convert -f raw -O qcow2 -c -o extended_l2=on,cluster_size=128k basic.img \
  basic-compressed-extended.qcow2
"$qemu_img" convert -f raw -O vmdk -o subformat=monolithicSparse basic.img basic-sparse.vmdk
"$qemu_img" convert -f raw -O vmdk -o subformat=streamOptimized basic.img basic-stream.vmdk
# A streamOptimized VMDK as VMware writes it: the header's grain directory is
# "at the end", and the footer (a header copy with the real offset, between a
# footer marker and the end-of-stream marker) says where.
"$python3" - basic-stream.vmdk basic-stream-footer.vmdk <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
header = bytes(data[:512])
data[56:64] = struct.pack("<Q", 0xFFFFFFFFFFFFFFFF)
marker = struct.pack("<QII", 1, 0, 3) + bytes(496)  # the footer marker
open(sys.argv[2], "wb").write(bytes(data) + marker + header + bytes(512))
PY
for image in basic-*.qcow2 basic-*.vmdk; do check "$image" basic.img; done

# The chains: three layers, each next one made by the builder from the one
# before; every layer must show its changes in the builder's dump.
cp --sparse=always "$images/e2e_chain.img" chain1.img
cp --sparse=always chain1.img chain2.img
"$builder" "$src/chain_layer2.desc" chain2.img >/dev/null
cp --sparse=always chain2.img chain3.img
"$builder" "$src/chain_layer3.desc" chain3.img >/dev/null
for n in 1 2 3; do "$dumper" chain$n.img >chain$n.dump; done
if cmp -s chain1.dump chain2.dump || cmp -s chain2.dump chain3.dump; then
  echo "a chain layer does not change the volume" >&2
  exit 1
fi
# Each overlay holds only what its layer changed (write_overlay.py).
"$qemu_img" create -q -f qcow2 -b chain1.img -F raw chain2.qcow2
"$python3" "$src/write_overlay.py" "$qemu_io" chain2.qcow2 qcow2 chain1.img chain2.img
"$qemu_img" create -q -f qcow2 -b chain2.qcow2 -F qcow2 chain3.qcow2
"$python3" "$src/write_overlay.py" "$qemu_io" chain3.qcow2 qcow2 chain2.img chain3.img
"$qemu_img" convert -f raw -O vmdk chain1.img chain1.vmdk
"$qemu_img" create -q -f vmdk -b chain1.vmdk -F vmdk chain2.vmdk
"$python3" "$src/write_overlay.py" "$qemu_io" chain2.vmdk vmdk chain1.img chain2.img
"$qemu_img" create -q -f vmdk -b chain2.vmdk -F vmdk chain3.vmdk
"$python3" "$src/write_overlay.py" "$qemu_io" chain3.vmdk vmdk chain2.img chain3.img
for n in 2 3; do
  for image in chain$n.qcow2 chain$n.vmdk; do
    check $image chain$n.img
    "$qemu_img" convert -O raw $image layer.raw
    "$dumper" layer.raw >layer.dump
    cmp -s layer.dump chain$n.dump || { echo "$image: the builder's dump differs" >&2; exit 1; }
    rm -f layer.raw layer.dump
  done
done
check chain1.vmdk chain1.img

# chain1 as a monolithicFlat VMDK: the descriptor chain1-flat.vmdk and its
# extent chain1-flat-flat.vmdk.
"$qemu_img" convert -f raw -O vmdk -o subformat=monolithicFlat chain1.img chain1-flat.vmdk
check chain1-flat.vmdk chain1.img
test -f chain1-flat-flat.vmdk

# A child over a parent written after the child was made: qemu gives a disk
# a new CID on its first write, so stale2.vmdk's parentCID no longer names
# stale1.vmdk's CID, and qemu refuses to read the child.
cp --sparse=always chain1.vmdk stale1.vmdk
"$qemu_img" create -q -f vmdk -b stale1.vmdk -F vmdk stale2.vmdk
"$qemu_io" -c 'write -P 0x5a 33550336 4k' stale1.vmdk >/dev/null
if "$qemu_io" -r -c 'read 0 4k' stale2.vmdk >/dev/null 2>&1; then
  echo "qemu still reads stale2.vmdk over its written parent" >&2
  exit 1
fi
touch "$stamp"
