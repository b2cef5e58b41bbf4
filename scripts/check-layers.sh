#!/usr/bin/env bash
# Fails on an include that runs against the layers of src/: a folder may
# include only itself and the folders that src/layers.txt lists for it, so the
# ground stays the ground and the two modes never lean on each other.  The
# build links by the same list.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A Allowed=()
while read -r Line; do
  [[ -z $Line || $Line == \#* ]] && continue
  Allowed[${Line%%:*}]=${Line#*:}
done <src/layers.txt

Status=0
for Dir in src/*/; do
  Folder=$(basename "$Dir")
  if [[ -z ${Allowed[$Folder]+set} ]]; then
    echo "layers: src/$Folder has no place in the layers (add it to src/layers.txt)" >&2
    Status=1
    continue
  fi
  while IFS=: read -r File Line Text; do
    Target=$(sed -E 's/.*#include "([^/"]+)\/.*/\1/' <<<"$Text")
    [[ $Target == "$Folder" ]] && continue
    if [[ " ${Allowed[$Folder]} " != *" $Target "* ]]; then
      echo "layers: $File:$Line: src/$Folder may not include $Target/" >&2
      Status=1
    fi
  done < <(grep -nE '^#include "[^/"]+/' -r "$Dir" || true)
done
exit $Status
