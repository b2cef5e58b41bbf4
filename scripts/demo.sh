#!/usr/bin/env bash
# The whole job on sample data: files of this machine packed as LZ4 streams,
# their stream database, encode, decode, the round trip checked, and what xz
# makes of the input with and without zeridez in front of it.
#
#   bash scripts/demo.sh [BIN_DIR]     (make demo runs it on build/bin)
set -euo pipefail
Bin=$(cd "${1:-build/bin}" && pwd)
Work=$(mktemp -d "${TMPDIR:-/tmp}/zeridez-demo-XXXXXX")
trap 'rm -rf "$Work"' EXIT

# zeridez looks for its database and liblz4 beside its own file.
cp "$Bin/zeridez" "$Work/zeridez"
ln -s "$(readlink -f "$Bin/liblz4.so.1")" "$Work/liblz4.so.1"
mkdir "$Work/zelk_data"

# Sample files: headers and licences (text) and a few large programs, about
# 32 MiB in all; compressed files (.gz and the like) would stay raw.
mapfile -t Files < <( { find /usr/include /usr/share/common-licenses -type f -size +24k ! -name '*.gz' 2>/dev/null | sort | awk 'NR <= 300';
                        find /usr/bin -maxdepth 1 -type f -size +2M 2>/dev/null | sort | awk 'NR <= 3'; } )
"$Bin/bench_corpus" "$Work/sample.bin" "$Work/zelk_data" "${Files[@]}" > "$Work/corpus.txt"
echo "sample: ${#Files[@]} files packed as LZ4 streams, $(ls "$Work/zelk_data" | wc -l) database files ($(cat "$Work/corpus.txt"))"

start=$(date +%s.%N)
"$Work/zeridez" e < "$Work/sample.bin" > "$Work/sample.zrz"
mid=$(date +%s.%N)
"$Work/zeridez" d < "$Work/sample.zrz" > "$Work/back.bin"
end=$(date +%s.%N)
cmp "$Work/sample.bin" "$Work/back.bin"

size() { stat -c %s "$1"; }
printf '%-34s %14s\n' "input (with LZ4 streams)" "$(size "$Work/sample.bin")"
printf '%-34s %14s   %.2f s\n' "zeridez e: container" "$(size "$Work/sample.zrz")" "$(awk "BEGIN{print $mid - $start}")"
printf '%-34s %14s   %.2f s\n' "zeridez d: restored, identical" "$(size "$Work/back.bin")" "$(awk "BEGIN{print $end - $mid}")"
if command -v xz > /dev/null; then
  xz -6 -T0 -c "$Work/sample.bin" > "$Work/plain.xz"
  xz -6 -T0 -c "$Work/sample.zrz" > "$Work/container.xz"
  printf '%-34s %14s\n' "xz -6 of the input" "$(size "$Work/plain.xz")"
  printf '%-34s %14s\n' "xz -6 of zeridez e's container" "$(size "$Work/container.xz")"
fi
echo "round trip verified: d(e(x)) == x"
