#!/usr/bin/env bash
# Cost of the signature search: `zeridez e` on input in which nothing
# matches, with 1 and with 10,000 database files of random signatures,
# beside `cat` of the same input in the same run.
#
#   bash bench/scan.sh [BIN_DIR] [SIZE_MIB] [FILES]
# shellcheck disable=SC2154  # NAME_s and NAME_kib are set by BenchMeasure (common.sh)
set -euo pipefail
source "$(dirname "$0")/common.sh"
BenchStart "${1:-build/bin}"
SizeMiB=${2:-1024}
Many=${3:-10000}
head -c $((SizeMiB * 1048576)) /dev/urandom > "$Work/input"

# Database files of 512 random bytes and one record each.
make_database() {
  rm -rf "$Work/zelk_data"; mkdir "$Work/zelk_data"
  head -c $(($1 * 525)) /dev/urandom > "$Work/records"
  (cd "$Work/zelk_data" && split -b 525 -a 6 -d --additional-suffix=.zlm "$Work/records" db)
}
# Best of three wall times each.
BenchBestOf 3 cat sh -c "exec cat < '$Work/input' > /dev/null"
make_database 1
BenchBestOf 3 one sh -c "exec '$Zeridez' e < '$Work/input' > /dev/null"
make_database "$Many"
BenchBestOf 3 many sh -c "exec '$Zeridez' e < '$Work/input' > /dev/null"
printf '%-32s %10s %8s\n' command seconds vs_cat
printf '%-32s %10s %8s\n' cat "$cat_s" 1.00
printf '%-32s %10s %8s\n' "zeridez e, 1 database file" "$one_s" "$(BenchRatio "$one_s" "$cat_s")"
printf '%-32s %10s %8s\n' "zeridez e, $Many database files" "$many_s" "$(BenchRatio "$many_s" "$cat_s")"
BenchFigures "size_mib=$SizeMiB" "cat_s=$cat_s" "scan_1_s=$one_s" "scan_${Many}_s=$many_s" \
  "scan_1_vs_cat=$(BenchRatio "$one_s" "$cat_s")" "scan_${Many}_vs_cat=$(BenchRatio "$many_s" "$cat_s")"
