#!/usr/bin/env bash
# EROFS images of real files: what zeridez keeps of their clusters, and the
# pipelines against the row and piece pools.
#
#   bash bench/erofs.sh [BIN_DIR] [TREE]
#
# TREE (default /usr/lib/python3) becomes an image at each of mkfs.erofs's
# -zlz4hc (the Android default, HC 9), -zlz4hc,12 and -zlz4 in the work
# folder.  For each: zeridez-db add into a fresh database (its report line
# gives the clusters and what was kept), then, each REPEAT times (default 1)
# under the benchmark lock, e of the image, the pools (bench_ideal: the same
# verifications and rebuilds as independent jobs on all processors), and d
# of the container; the shortest times count.  The round trip is compared
# with cmp; xz -6 of the image and of the container are compared too.
# shellcheck disable=SC2154  # NAME_s and NAME_kib are set by BenchMeasure (common.sh)
set -euo pipefail
Here=$(cd "$(dirname "$0")" && pwd)
source "$Here/common.sh"
BenchStart "${1:-build/bin}"
Tree=${2:-/usr/lib/python3}
Repeat=${REPEAT:-1}
command -v mkfs.erofs > /dev/null || { echo "erofs.sh: mkfs.erofs is missing (erofs-utils)" >&2; exit 1; }

least() { if [ -z "${!1:-}" ] || awk "BEGIN{exit !($2 < ${!1})}"; then printf -v "$1" '%s' "$2"; fi; }

runs() {
  BenchMeasure enc sh -c "exec '$Zeridez' e < '$Work/image' > '$Work/container'"
  Pool=$("$Bin/bench_ideal" "$Work/image" "$Work/zelk_data" --container "$Work/container")
  least pool_e "$(BenchGet pool_verify_s "$Pool")"
  least pool_d "$(BenchGet pool_rebuild_s "$Pool")"
  least piece_e "$(BenchGet piece_verify_s "$Pool")"
  least piece_d "$(BenchGet piece_rebuild_s "$Pool")"
  BenchMeasure dec sh -c "exec '$Zeridez' d < '$Work/container' > '$Work/back'"
}

Figures=()
printf '%-12s %9s %7s %9s %9s %7s %7s %7s %7s %7s %7s\n' level clusters kept "xz image" "xz cont." add e d "e/pool" "d/pool" "d/piece"
for Level in lz4hc lz4hc,12 lz4; do
  rm -rf "$Work/image" "$Work/zelk_data"
  mkfs.erofs "-z$Level" "$Work/image" "$Tree" > /dev/null 2>&1
  unset add_s add_kib enc_s enc_kib dec_s dec_kib pool_e pool_d piece_e piece_d
  BenchMeasure add sh -c "exec '$Db' add --db '$Work/zelk_data' '$Work/image' > '$Work/add.txt' 2>&1"
  Report=$(grep 'erofs image at' "$Work/add.txt" || true)
  clusters=$(sed -n 's/.*clusters \([0-9]*\),.*/\1/p' <<< "$Report")
  kept=$(sed -n 's/.*clusters [0-9]*, \([0-9]*\) kept.*/\1/p' <<< "$Report")
  for _ in $(seq "$Repeat"); do
    BenchLocked runs
    cmp "$Work/image" "$Work/back"
    rm -f "$Work/back"
  done
  xz_image=$(xz -6 -T1 -c < "$Work/image" | wc -c)
  xz_container=$(xz -6 -T1 -c < "$Work/container" | wc -c)
  printf '%-12s %9s %7s %9s %9s %7s %7s %7s %7s %7s %7s\n' "-z$Level" "$clusters" "$kept" "$xz_image" "$xz_container" \
    "$add_s" "$enc_s" "$dec_s" "$(BenchRatio "$enc_s" "$pool_e")" "$(BenchRatio "$dec_s" "$pool_d")" \
    "$(BenchRatio "$dec_s" "$piece_d")"
  Key=${Level//,/_}
  Figures+=("${Key}_clusters=$clusters" "${Key}_kept=$kept" "${Key}_xz_image=$xz_image" "${Key}_xz_container=$xz_container"
    "${Key}_add_s=$add_s" "${Key}_encode_s=$enc_s" "${Key}_decode_s=$dec_s" "${Key}_encode_vs_pool=$(BenchRatio "$enc_s" "$pool_e")"
    "${Key}_decode_vs_pool=$(BenchRatio "$dec_s" "$pool_d")" "${Key}_encode_vs_pieces=$(BenchRatio "$enc_s" "$piece_e")"
    "${Key}_decode_vs_pieces=$(BenchRatio "$dec_s" "$piece_d")")
done
echo "tree $Tree; round trips compared with cmp"
BenchFigures "${Figures[@]}" "roundtrip=ok"
