#!/usr/bin/env bash
# The relinking kit is complete: unpacked on its own, away from the build folder, its script
# links an executable equal to the one the build made (the link time in its header aside).
#   relink_kit.sh KIT.tar.xz EXE
set -euo pipefail
kit=$1
exe=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tar -xJf "$kit" -C "$work"
dir=$(ls -d "$work"/*/)
"$dir/relink.sh"
relinked=$dir/$(basename "$exe")

# The link time, and the checksum over the file that it changes: the COFF header's
# TimeDateStamp at 8 past the "PE\0\0" signature (whose offset is the 32-bit value at 0x3c),
# and the optional header's CheckSum at 64 past its start, 24 past the signature.
strip_stamp() {
  local pe
  pe=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  [ "$(od -An -c -j"$pe" -N2 "$1" | tr -d ' ')" = PE ] || { echo "$1: not a PE file" >&2; return 1; }
  head -c $((pe + 8)) "$1"
  printf '\0\0\0\0'
  head -c $((pe + 88)) "$1" | tail -c +$((pe + 13))
  printf '\0\0\0\0'
  tail -c +$((pe + 93)) "$1"
}
strip_stamp "$exe" > "$work/built"
strip_stamp "$relinked" > "$work/relinked"
if ! cmp "$work/built" "$work/relinked"; then
  echo "the relinked $(basename "$exe") differs from the build's" >&2
  exit 1
fi
echo "relinked $(basename "$exe"): equal to the build's"
