#!/usr/bin/env bash
# The image rows of scripts/bench: the 1M-record volume converted with
# qemu-img to qcow2 and to a sparse VMDK (uncompressed), against the same
# volume as a raw image; and to compressed qcow2 and streamOptimized VMDK,
# against bench/inflate_floor (the $MFT's compressed clusters inflated
# alone, with the readers' own inflater). Targets: 1.15x the raw scan for
# the uncompressed images, 1.1x the inflate floor for the compressed ones.
#
# usage: vm_rows.sh BUILD CACHE RUNS
#   BUILD is the bench build (quillmoss, bench/mft_read_floor,
#   bench/inflate_floor), CACHE holds 1m.img and 1m.stamp; the converted
#   images are kept in CACHE/vm and made again when 1m.img's stamp or
#   qemu-img's version changed. The rows run alternately, RUNS times each
#   after one warm-up run; the table shows medians and peak RSS, and whether
#   each scan's report equals the raw scan's.
set -euo pipefail
BUILD=$1 CACHE=$2 RUNS=$3
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
say() { printf '%s\n' "$*" >&2; }
raw=$CACHE/1m.img
[[ -f $raw ]] || { say "vm rows: $raw is missing"; exit 1; }
command -v qemu-img >/dev/null || { say "vm rows: qemu-img (qemu-utils) is missing"; exit 1; }
vm=$CACHE/vm
mkdir -p "$vm"
stamp="$(cat "$CACHE/1m.stamp") $(qemu-img --version | head -1)"
if [[ ! -f $vm/stamp || $(cat "$vm/stamp") != "$stamp" ]]; then
  rm -f "$vm"/*
  say "vm rows: converting 1m.img (qcow2, VMDK, compressed qcow2, streamOptimized VMDK)"
  qemu-img convert -f raw -O qcow2 "$raw" "$vm/1m.qcow2"
  qemu-img convert -f raw -O vmdk -o subformat=monolithicSparse "$raw" "$vm/1m.vmdk"
  qemu-img convert -f raw -O qcow2 -c "$raw" "$vm/1m-compressed.qcow2"
  qemu-img convert -f raw -O vmdk -o subformat=streamOptimized "$raw" "$vm/1m-stream.vmdk"
  echo "$stamp" >"$vm/stamp"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$BUILD/bench/mft_read_floor" --print-extents "$raw" >"$work/extents"

declare -A CMD=(
  [raw]="$BUILD/quillmoss --device E:=$raw E:"
  [qcow2]="$BUILD/quillmoss --device E:=$vm/1m.qcow2 E:"
  [vmdk]="$BUILD/quillmoss --device E:=$vm/1m.vmdk E:"
  [qcow2-compressed]="$BUILD/quillmoss --device E:=$vm/1m-compressed.qcow2 E:"
  [vmdk-stream]="$BUILD/quillmoss --device E:=$vm/1m-stream.vmdk E:"
  [inflate-qcow2]="$BUILD/bench/inflate_floor $work/extents $vm/1m-compressed.qcow2"
  [inflate-vmdk]="$BUILD/bench/inflate_floor $work/extents $vm/1m-stream.vmdk"
)
ROWS=(raw qcow2 vmdk qcow2-compressed inflate-qcow2 vmdk-stream inflate-vmdk)

run() {  # NAME ROUND
  /usr/bin/time -f "%e %M" -o "$work/time" ${CMD[$1]} >"$work/$1.out" 2>"$work/$1.err" ||
    { say "vm rows: $1 failed: $(head -1 "$work/$1.err")"; exit 1; }
  printf '%s\t%s\n' "$1" "$(cat "$work/time")" >>"$work/samples"
}
: >"$work/samples"
for row in "${ROWS[@]}"; do say "  vm: warm-up $row"; run "$row"; done
: >"$work/samples"
for ((round = 1; round <= RUNS; round++)); do
  for row in "${ROWS[@]}"; do say "  vm: run $round of $row"; run "$row"; done
done
for row in qcow2 vmdk qcow2-compressed vmdk-stream; do
  cmp -s "$work/raw.out" "$work/$row.out" && echo "$row same" >>"$work/same" || echo "$row differs" >>"$work/same"
done

python3 - "$work" <<'PY'
import statistics, sys
work = sys.argv[1]
times, rss = {}, {}
for line in open(f"{work}/samples"):
    name, rest = line.rstrip("\n").split("\t")
    wall, peak = rest.split()
    times.setdefault(name, []).append(float(wall))
    rss[name] = max(rss.get(name, 0), int(peak))
same = dict(line.split() for line in open(f"{work}/same"))
base = {"qcow2": "raw", "vmdk": "raw", "qcow2-compressed": "inflate-qcow2",
        "vmdk-stream": "inflate-vmdk"}
target = {"raw": 1.15, "inflate-qcow2": 1.1, "inflate-vmdk": 1.1}
print("\nImages of the 1M-record volume (medians; ratio against the raw scan or the inflate floor)")
print(f"{'row':<18} {'wall s':>8} {'ratio':>7} {'target':>7} {'peak RSS MiB':>13}  report")
for name in ["raw", "qcow2", "vmdk", "qcow2-compressed", "inflate-qcow2", "vmdk-stream",
             "inflate-vmdk"]:
    t = statistics.median(times[name])
    ratio = target_text = "-"
    if name in base:
        ratio = f"{t / statistics.median(times[base[name]]):.2f}x"
        target_text = f"{target[base[name]]:.2f}x"
    report = {"same": "same as raw", "differs": "DIFFERS"}.get(same.get(name, ""), "-")
    print(f"{name:<18} {t:>8.3f} {ratio:>7} {target_text:>7} {rss[name] / 1024:>13.1f}  {report}")
PY
