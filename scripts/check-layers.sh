#!/usr/bin/env bash
# Fails on an include that runs against the layers of src/: a folder may
# include only itself and the folders listed for it below, so the ground stays
# the ground and the two modes never lean on each other.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A Allowed=(
  [common]=""
  [buffers]="common"
  [codec]="common buffers"
  [database]="common buffers"
  [container]="common buffers"
  [encoder]="common buffers codec database container"
  [decoder]="common buffers codec container"
  [driver]="common buffers codec database container encoder decoder"
  [dbtool]="common buffers codec database container"
)

Status=0
for Dir in src/*/; do
  Folder=$(basename "$Dir")
  if [[ -z ${Allowed[$Folder]+set} ]]; then
    echo "layers: src/$Folder has no place in the layers (add it to scripts/check-layers.sh)" >&2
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
