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
set -euo pipefail
Here=$(cd "$(dirname "$0")" && pwd)
source "$Here/common.sh" "${1:-build/bin}"
shift || true
Sizes=("$@")
[ ${#Sizes[@]} -gt 0 ] || Sizes=(128 256 512)
Lock=${ZERIDEZ_BENCH_LOCK-/tmp/zeridez-bench.lock}
locked() {
  if [ -n "$Lock" ]; then
    { flock 9; "$@"; } 9> "$Lock"
  else
    "$@"
  fi
}
runs() {  # e and d of the input in $Work/zero
  "$Bin/bench_time" "$Work/time.e" sh -c "exec '$Zeridez' e < '$Work/zero/input' > '$Work/container'"
  "$Bin/bench_time" "$Work/time.d" sh -c "exec '$Zeridez' d < '$Work/container' > '$Work/back'"
}
Figures=""
printf '%8s %10s %8s %8s %10s %10s\n' MiB "packed MB" "e s" "d s" "e MiB" "d MiB"
for Size in "${Sizes[@]}"; do
  rm -rf "$Work/zero" "$Work/zelk_data"
  Made=$("$Bin/bench_zero_chunk" "$Work/zero" "$Size")
  mv "$Work/zero/zelk_data" "$Work/zelk_data"
  locked runs
  cmp "$Work/zero/input" "$Work/back"
  # The chunk is kept: the container holds its plain bytes.
  [ "$(stat -c %s "$Work/container")" -gt $((Size << 20)) ] || { echo "zero-chunk.sh: the chunk was not kept" >&2; exit 1; }
  read -r es ekib < "$Work/time.e"
  read -r ds dkib < "$Work/time.d"
  packed=$(tr ' ' '\n' <<< "$Made" | sed -n 's/^packed_bytes=//p')
  printf '%8s %10s %8s %8s %10s %10s\n' "$Size" "$(awk "BEGIN{printf \"%.2f\", $packed / 1e6}")" "$es" "$ds" \
    "$(awk "BEGIN{printf \"%.1f\", $ekib / 1024}")" "$(awk "BEGIN{printf \"%.1f\", $dkib / 1024}")"
  Figures+="encode_${Size}_s=$es decode_${Size}_s=$ds encode_${Size}_rss_kib=$ekib decode_${Size}_rss_kib=$dkib "
  rm -f "$Work/container" "$Work/back"
done
echo "processors=$(nproc) ${Figures}roundtrip=ok"
