#!/usr/bin/env bash
# LZ4 settings on the lz4 tool's own output: real files of this machine
# (those over 64 KiB below /usr/bin, in byte order of their paths, up to MiB
# mebibytes, default 48) packed by the lz4 tool in each of its modes, and for
# each the blocks whose setting the search finds (bench_settings --frames);
# then the cost of the search against one level-12 compression, on blocks of
# 64 KiB, 1 MiB and 4 MiB of the same bytes.  Prints the tables and a last
# line of key=value figures.
#
#   bash bench/settings.sh [BIN_DIR] [MiB]
set -euo pipefail
source "$(dirname "$0")/common.sh"
BenchSetup "${1:-build/bin}"
BenchWork
MiB=${2:-48}
command -v lz4 >/dev/null || { echo "settings.sh: no lz4 tool (scripts/deps.sh installs it)" >&2; exit 1; }

find /usr/bin -type f -size +64k -print0 | LC_ALL=C sort -z | xargs -0 cat 2>/dev/null |
  head -c $((MiB << 20)) > "$Work/input" || true

Modes=("-1" "-9" "-12" "--fast=3" "-12 --favor-decSpeed" "-BD -B4 -9" "-BD -B6 -9" "-BD -9" "-BD -B4 -12"
       "-BD -12" "-BD -B4 -1" "-l -9" "-l -12 --favor-decSpeed")
Files=()
for Mode in "${Modes[@]}"; do
  Name=$(tr -d ' =-' <<<"$Mode")
  # shellcheck disable=SC2086
  lz4 -q -f $Mode "$Work/input" "$Work/$Name.lz4"
  Files+=("$Work/$Name.lz4")
  echo "lz4 $Mode -> $Name.lz4"
done
"$Bin/bench_settings" --frames "${Files[@]}" | tee "$Work/frames"
"$Bin/bench_settings" "$Work/input" | tee "$Work/cost"
# The tools' own last lines, as one (their keys name the lz4 tool's modes).
echo "$(tail -n 1 "$Work/frames") $(tail -n 1 "$Work/cost")"
