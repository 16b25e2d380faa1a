#!/usr/bin/env bash
# The image rows of scripts/bench: the 1M-record volume converted with
# qemu-img to qcow2 and to a sparse VMDK (uncompressed), against the same
# volume as a raw image; and to compressed qcow2 and streamOptimized VMDK,
# against bench/inflate_floor (the $MFT's compressed clusters inflated
# alone, with the readers' own inflater); and to an E01 of best compression
# (ewfacquire -c best), and of 1 MiB and 16 MiB chunks (the largest
# ewfacquire writes). The compressed images are
# scanned twice: with the default threads (every core, at most 16) and with
# --threads 1 (the rows "-t1"), which inflates every chunk as it is read.
# Targets: 1.15x the raw scan for the uncompressed images; the compressed
# ones with every core 1.5x the raw scan, with one thread 1.1x the inflate
# floor (qcow2, VMDK). The E01s of 1 MiB and 16 MiB chunks show that the
# chunks in flight stay within their bound: their peak RSS beside the best
# E01's.
# Two roots on two images: the raw volume as E: and a copy of it (made by
# cp, CACHE/vm/1m-copy.img) as F: are read at the same time ("two-roots");
# the raw volume given twice is read one root after the other
# ("two-roots-in-turn"); target 0.6x.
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
e01_stamp="$(cat "$CACHE/1m.stamp") $(ewfacquire -V 2>&1 | head -1)"
if [[ ! -f $vm/e01-stamp || $(cat "$vm/e01-stamp") != "$e01_stamp" ]]; then
  command -v ewfacquire >/dev/null || { say "vm rows: ewfacquire (ewf-tools) is missing"; exit 1; }
  rm -f "$vm"/1m-best.E?? "$vm"/1m-chunks1m.E?? "$vm"/1m-chunks16m.E??
  say "vm rows: making E01 images of 1m.img (best compression; 1 MiB chunks)"
  ewfacquire -u -q -c best -t "$vm/1m-best" "$raw" >/dev/null
  ewfacquire -u -q -c best -b 2048 -t "$vm/1m-chunks1m" "$raw" >/dev/null
  echo "$e01_stamp" >"$vm/e01-stamp"
fi
if [[ ! -f $vm/1m-chunks16m.E01 ]]; then
  say "vm rows: making an E01 image of 1m.img of 16 MiB chunks (a few minutes)"
  ewfacquire -u -q -c best -b 32768 -t "$vm/1m-chunks16m" "$raw" >/dev/null
fi

rm -f "$vm/1m-link.img"
if [[ ! -f $vm/1m-copy.img || $vm/1m-copy.img -ot $raw ]]; then
  cp --sparse=always "$raw" "$vm/1m-copy.img"
  # The copy may have brought the holes of both files into the page cache:
  # they are let go (the warm-up runs read back what the scans need).
  dd if="$raw" iflag=nocache count=0 status=none
  dd if="$vm/1m-copy.img" iflag=nocache count=0 status=none
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$BUILD/bench/mft_read_floor" --print-extents "$raw" >"$work/extents"

declare -A CMD=(
  [raw]="$BUILD/quillmoss --device E:=$raw E:"
  [qcow2]="$BUILD/quillmoss --device E:=$vm/1m.qcow2 E:"
  [vmdk]="$BUILD/quillmoss --device E:=$vm/1m.vmdk E:"
  [qcow2-compressed]="$BUILD/quillmoss --device E:=$vm/1m-compressed.qcow2 E:"
  [qcow2-compressed-t1]="$BUILD/quillmoss --threads 1 --device E:=$vm/1m-compressed.qcow2 E:"
  [vmdk-stream]="$BUILD/quillmoss --device E:=$vm/1m-stream.vmdk E:"
  [vmdk-stream-t1]="$BUILD/quillmoss --threads 1 --device E:=$vm/1m-stream.vmdk E:"
  [e01-best]="$BUILD/quillmoss --device E:=$vm/1m-best.E01 E:"
  [e01-best-t1]="$BUILD/quillmoss --threads 1 --device E:=$vm/1m-best.E01 E:"
  [e01-chunks1m]="$BUILD/quillmoss --device E:=$vm/1m-chunks1m.E01 E:"
  [e01-chunks16m]="$BUILD/quillmoss --device E:=$vm/1m-chunks16m.E01 E:"
  [two-roots]="$BUILD/quillmoss --device E:=$raw --device F:=$vm/1m-copy.img E: F:"
  [two-roots-in-turn]="$BUILD/quillmoss --device E:=$raw --device F:=$raw E: F:"
  [inflate-qcow2]="$BUILD/bench/inflate_floor $work/extents $vm/1m-compressed.qcow2"
  [inflate-vmdk]="$BUILD/bench/inflate_floor $work/extents $vm/1m-stream.vmdk"
)
ROWS=(raw qcow2 vmdk qcow2-compressed qcow2-compressed-t1 inflate-qcow2 vmdk-stream vmdk-stream-t1
  inflate-vmdk e01-best e01-best-t1 e01-chunks1m e01-chunks16m two-roots two-roots-in-turn)
COMPARED=(qcow2 vmdk qcow2-compressed qcow2-compressed-t1 vmdk-stream vmdk-stream-t1 e01-best
  e01-best-t1 e01-chunks1m e01-chunks16m)

run() {  # NAME ROUND: the wall time to the microsecond, and the peak RSS
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f "%M" -o "$work/time" ${CMD[$1]} >"$work/$1.out" 2>"$work/$1.err" ||
    { say "vm rows: $1 failed: $(head -1 "$work/$1.err")"; exit 1; }
  end=$(date +%s%N)
  printf '%s\t%s %s\n' "$1" "$(((end - start) / 1000))e-6" "$(cat "$work/time")" >>"$work/samples"
}
: >"$work/samples"
for row in "${ROWS[@]}"; do say "  vm: warm-up $row"; run "$row"; done
: >"$work/samples"
# Each round runs the rows in an order of its own (shuffled from a seed of
# the round's number), so that no row always runs right after the same one.
for ((round = 1; round <= RUNS; round++)); do
  mapfile -t order < <(printf '%s\n' "${ROWS[@]}" |
    shuf --random-source=<(yes "$(echo "round $round" | sha256sum)"))
  for row in "${order[@]}"; do
    say "  vm: run $round of $row"
    run "$row"
  done
done
for row in "${COMPARED[@]}"; do
  cmp -s "$work/raw.out" "$work/$row.out" && echo "$row same" >>"$work/same" || echo "$row differs" >>"$work/same"
done

cmp -s "$work/two-roots.out" "$work/two-roots-in-turn.out" && echo "two-roots same-in-turn" >>"$work/same" ||
  echo "two-roots differs" >>"$work/same"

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
# Each row's base and target.
base = {"qcow2": ("raw", 1.15), "vmdk": ("raw", 1.15),
        "qcow2-compressed": ("raw", 1.5), "qcow2-compressed-t1": ("inflate-qcow2", 1.1),
        "vmdk-stream": ("raw", 1.5), "vmdk-stream-t1": ("inflate-vmdk", 1.1),
        "e01-best": ("raw", 1.5), "e01-best-t1": ("raw", None),
        "e01-chunks1m": ("raw", None), "e01-chunks16m": ("raw", None),
        "two-roots": ("two-roots-in-turn", 0.6)}
print("\nImages of the 1M-record volume (medians; ratio against the raw scan or the inflate floor)")
print(f"{'row':<20} {'wall s':>8} {'ratio':>7} {'target':>7} {'peak RSS MiB':>13}  report")
for name in ["raw", "qcow2", "vmdk", "qcow2-compressed", "qcow2-compressed-t1", "inflate-qcow2",
             "vmdk-stream", "vmdk-stream-t1", "inflate-vmdk", "e01-best", "e01-best-t1",
             "e01-chunks1m", "e01-chunks16m", "two-roots-in-turn", "two-roots"]:
    t = statistics.median(times[name])
    ratio = target_text = "-"
    if name in base:
        against, most = base[name]
        ratio = f"{t / statistics.median(times[against]):.2f}x"
        target_text = f"{most:.2f}x" if most else "-"
    report = {"same": "same as raw", "same-in-turn": "same as in turn",
              "differs": "DIFFERS"}.get(same.get(name, ""), "-")
    print(f"{name:<20} {t:>8.3f} {ratio:>7} {target_text:>7} {rss[name] / 1024:>13.1f}  {report}")
# The chunks in flight: 64 MiB of inflated chunks at most, and their stored
# bytes (no more than as many again), beside the chunk caches (4 chunks up
# to 1 MiB, else 2) and the walk's three read-ahead parts, which grow with
# the chunks (16 of them a read, from 8 MiB up to 16 MiB).
MiB = 1 << 20
def part(chunk):
    return min(max(16 * chunk, 8 * MiB), 16 * MiB)
for name, chunk in (("e01-chunks1m", MiB), ("e01-chunks16m", 16 * MiB)):
    extra = (rss[name] - rss["e01-best"]) / 1024
    cached = (4 if chunk <= MiB else 2) * chunk
    bound = 2 * 64 * MiB + cached + 3 * (part(chunk) - part(32 * 1024))
    print(f"E01 of {chunk // MiB} MiB chunks: peak RSS {extra:+.1f} MiB beside 32 KiB chunks (bound:"
          f" 64 MiB of chunks in flight and their stored bytes, {cached // MiB} MiB cached,"
          f" read-ahead parts"
          f" {3 * (part(chunk) - part(32 * 1024)) // MiB:+d} MiB): "
          f"{'met' if extra <= bound / MiB else 'missed'}")
PY
