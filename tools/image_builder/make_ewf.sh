#!/bin/sh
# Writes the Expert Witness (E01) image TARGET.E01 (and its further segments)
# of the raw image SOURCE with TOOL: ewfacquire, run unattended, or
# ewfacquirestream, which reads SOURCE on its standard input. The remaining
# arguments go to the tool (compression, segment size, bytes per sector).
#   make_ewf.sh TOOL SOURCE TARGET [TOOL_ARGS ...]
set -eu
tool=$1 source=$2 target=$3
shift 3
rm -f "$target".E?? "$target".e??
case $(basename "$tool") in
  ewfacquirestream) "$tool" -q "$@" -t "$target" < "$source" > /dev/null ;;
  *) "$tool" -u -q "$@" -t "$target" "$source" > /dev/null ;;
esac
test -f "$target".E01
