#!/usr/bin/env bash
# zeridez-db add: how fast bytes without LZ4 pass the search, and how the
# verification of real chunks scales over the processors.
#
#   bash bench/db-add.sh [BIN_DIR] [SIZE_MIB]
#
# Inputs on /dev/shm: SIZE_MIB (default 1024) of random bytes, the same of
# this machine's programs and libraries (zero bytes and small integers, the
# hard case for the sub-block filter), and the demo's sample (files packed as
# LZ4 frames and sub-block chunks).  Wall time is the best of three runs.
set -euo pipefail
source "$(dirname "$0")/common.sh" "${1:-build/bin}"
SizeMiB=${2:-1024}
cp "$Bin/zeridez-db" "$Work/zeridez-db"
Db="$Work/zeridez-db"

best_of() {
  local best=""
  for _ in 1 2 3; do
    rm -rf "$Work/db"
    /usr/bin/time -f '%e' -o "$Work/time" "$@" 2> /dev/null > /dev/null
    secs=$(tail -n 1 "$Work/time")
    if [ -z "$best" ] || awk "BEGIN{exit !($secs < $best)}"; then best=$secs; fi
  done
  echo "$best"
}
rate() { awk "BEGIN{printf \"%.2f\", $1 / 1024 / ($2 > 0 ? $2 : 0.001)}"; }

head -c $((SizeMiB * 1048576)) /dev/urandom > "$Work/input"
random_s=$(best_of "$Db" add --db "$Work/db" "$Work/input")
find /usr/lib /usr/bin -type f -size +1M 2>/dev/null | sort | xargs cat 2>/dev/null | head -c $((SizeMiB * 1048576)) > "$Work/input" || true
binary_mib=$(( $(stat -c %s "$Work/input") / 1048576 ))
binary_s=$(best_of "$Db" add --db "$Work/db" "$Work/input")
rm -f "$Work/input"

mapfile -t Files < <( { find /usr/include /usr/share/common-licenses -type f -size +24k ! -name '*.gz' 2>/dev/null | sort | awk 'NR <= 300';
                        find /usr/bin -maxdepth 1 -type f -size +2M 2>/dev/null | sort | awk 'NR <= 3'; } )
"$Bin/sample_pack" "$Work/sample" "${Files[@]}" > /dev/null
sample_mib=$(awk "BEGIN{printf \"%.1f\", $(stat -c %s "$Work/sample") / 1048576}")
all_s=$(best_of "$Db" add --db "$Work/db" "$Work/sample")
one_s=$(best_of taskset -c 0 "$Db" add --db "$Work/db" "$Work/sample")
speedup=$(awk "BEGIN{printf \"%.2f\", $one_s / ($all_s > 0 ? $all_s : 0.001)}")

printf '%-38s %10s %10s\n' input seconds GiB/s
printf '%-38s %10s %10s\n' "random, $SizeMiB MiB" "$random_s" "$(rate "$SizeMiB" "$random_s")"
printf '%-38s %10s %10s\n' "programs and libraries, $binary_mib MiB" "$binary_s" "$(rate "$binary_mib" "$binary_s")"
printf '%-38s %10s\n' "LZ4 sample ($sample_mib MiB), $(nproc) processors" "$all_s"
printf '%-38s %10s   (x %s)\n' "LZ4 sample, one processor" "$one_s" "$speedup"
echo "db_random_gibps=$(rate "$SizeMiB" "$random_s") db_binary_gibps=$(rate "$binary_mib" "$binary_s") db_sample_s=$all_s db_sample_one_s=$one_s db_verify_speedup=$speedup"
