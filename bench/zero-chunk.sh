#!/usr/bin/env bash
# One genuine level-12 sub-block chunk of zeros through `e` and `d`, on all
# processors: the cost of a long chunk, which as one linked stream grows with
# the square of its length and as pieces with its length.
#
#   bash bench/zero-chunk.sh [BIN_DIR] [MIB...]      (default 128 256 512)
#
# For each size bench_zero_chunk writes the input (a 512-byte header, the
# chunk, 100 bytes) and its one-record database into the work folder; then
# `e` of the input and `d` of the container, each timed by bench_time, and
# the round trip compared with cmp.  Prints a table and, as its last line,
# the figures as key=value.  Takes the benchmark lock as pipeline.sh does.
# shellcheck disable=SC2154  # NAME_s and NAME_kib are set by BenchMeasure (common.sh)
set -euo pipefail
source "$(dirname "$0")/common.sh"
BenchStart "${1:-build/bin}"
shift || true
Sizes=("$@")
[ ${#Sizes[@]} -gt 0 ] || Sizes=(128 256 512)
runs() {  # e and d of the input in $Work/zero
  BenchBestOf 1 e sh -c "exec '$Zeridez' e < '$Work/zero/input' > '$Work/container'"
  BenchBestOf 1 d sh -c "exec '$Zeridez' d < '$Work/container' > '$Work/back'"
}
Figures=()
printf '%8s %10s %8s %8s %10s %10s\n' MiB "packed MB" "e s" "d s" "e MiB" "d MiB"
for Size in "${Sizes[@]}"; do
  rm -rf "$Work/zero" "$Work/zelk_data"
  Made=$("$Bin/bench_zero_chunk" "$Work/zero" "$Size")
  mv "$Work/zero/zelk_data" "$Work/zelk_data"
  BenchLocked runs
  cmp "$Work/zero/input" "$Work/back"
  # The chunk is kept: the container holds its plain bytes.
  [ "$(stat -c %s "$Work/container")" -gt $((Size << 20)) ] || { echo "zero-chunk.sh: the chunk was not kept" >&2; exit 1; }
  packed=$(BenchGet packed_bytes "$Made")
  printf '%8s %10s %8s %8s %10s %10s\n' "$Size" "$(awk "BEGIN{printf \"%.2f\", $packed / 1e6}")" "$e_s" "$d_s" \
    "$(BenchMib "$e_kib")" "$(BenchMib "$d_kib")"
  Figures+=("encode_${Size}_s=$e_s" "decode_${Size}_s=$d_s" "encode_${Size}_rss_kib=$e_kib" "decode_${Size}_rss_kib=$d_kib")
  rm -f "$Work/container" "$Work/back"
done
BenchFigures "processors=$(nproc)" "${Figures[@]}" roundtrip=ok
