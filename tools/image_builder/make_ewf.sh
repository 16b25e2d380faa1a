#!/bin/sh
# Writes the Expert Witness (E01) image FIRST (NAME.E01, or NAME.e01 or
# NAME.s01 for the kinds that name their segments so) and its further
# segments of the raw image SOURCE with TOOL: ewfacquire, run unattended, or
# ewfacquirestream, which reads SOURCE on its standard input. The remaining
# arguments go to the tool (format, compression, segment size, bytes per
# sector).
#   make_ewf.sh TOOL SOURCE FIRST [TOOL_ARGS ...]
set -eu
tool=$1 source=$2 first=$3
shift 3
target=${first%.*}
rm -f "$target".E?? "$target".e?? "$target".s??
case $(basename "$tool") in
  ewfacquirestream) "$tool" -q "$@" -t "$target" < "$source" > /dev/null ;;
  *) "$tool" -u -q "$@" -t "$target" "$source" > /dev/null ;;
esac
test -f "$first"
