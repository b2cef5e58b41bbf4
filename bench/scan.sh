#!/usr/bin/env bash
# Cost of the signature search: `zeridez e` on input in which nothing
# matches, with 1 and with 10,000 database files of random signatures,
# beside `cat` of the same input in the same run.
#
#   bash bench/scan.sh [BIN_DIR] [SIZE_MIB] [FILES]
set -euo pipefail
source "$(dirname "$0")/common.sh" "${1:-build/bin}"
SizeMiB=${2:-1024}
Many=${3:-10000}
head -c $((SizeMiB * 1048576)) /dev/urandom > "$Work/input"

# Database files of 512 random bytes and one record each.
make_database() {
  rm -rf "$Work/zelk_data"; mkdir "$Work/zelk_data"
  head -c $(($1 * 525)) /dev/urandom > "$Work/records"
  (cd "$Work/zelk_data" && split -b 525 -a 6 -d --additional-suffix=.zlm "$Work/records" db)
}
best() {  # best of three wall times of CMD
  local b=""
  for _ in 1 2 3; do
    /usr/bin/time -f '%e' -o "$Work/time" sh -c "$1" > /dev/null
    t=$(cat "$Work/time"); if [ -z "$b" ] || awk "BEGIN{exit !($t < $b)}"; then b=$t; fi
  done
  echo "$b"
}
cat_s=$(best "cat < '$Work/input'")
make_database 1; one_s=$(best "'$Work/zeridez' e < '$Work/input'")
make_database "$Many"; many_s=$(best "'$Work/zeridez' e < '$Work/input'")
r() { awk "BEGIN{printf \"%.2f\", $1}"; }
printf '%-32s %10s %8s\n' command seconds vs_cat
printf '%-32s %10s %8s\n' cat "$cat_s" 1.00
printf '%-32s %10s %8s\n' "zeridez e, 1 database file" "$one_s" "$(r "$one_s / $cat_s")"
printf '%-32s %10s %8s\n' "zeridez e, $Many database files" "$many_s" "$(r "$many_s / $cat_s")"
echo "size_mib=$SizeMiB cat_s=$cat_s scan_1_s=$one_s scan_${Many}_s=$many_s scan_1_vs_cat=$(r "$one_s / $cat_s") scan_${Many}_vs_cat=$(r "$many_s / $cat_s")"
