#!/usr/bin/env bash
# zeridez-db add: how fast bytes without LZ4 pass the search, and how the
# verification of real chunks scales over the processors.
#
#   bash bench/db-add.sh [BIN_DIR] [SIZE_MIB]
#
# Inputs on /dev/shm: SIZE_MIB (default 1024) of random bytes, the same of
# this machine's programs and libraries (zero bytes and small integers, the
# hard case for the sub-block filter), and the demo's sample (files packed as
# LZ4 frames and sub-block chunks).  Wall time is the best of three runs, each
# into a new database.
# shellcheck disable=SC2154  # NAME_s and NAME_kib are set by BenchMeasure (common.sh)
set -euo pipefail
source "$(dirname "$0")/common.sh"
BenchStart "${1:-build/bin}"
SizeMiB=${2:-1024}

# add NAME [taskset -c N]: the best of three adds of Work/input into a new database.
add() {
  local Name=$1
  shift
  BenchBestOf 3 "$Name" "$@" sh -c "rm -rf '$Work/db' && exec '$Db' add --db '$Work/db' '$Work/input' > /dev/null 2>&1"
}
rate() { BenchRatio "$1 / 1024" "$2"; }

head -c $((SizeMiB * 1048576)) /dev/urandom > "$Work/input"
add random
find /usr/lib /usr/bin -type f -size +1M 2>/dev/null | sort | xargs cat 2>/dev/null | head -c $((SizeMiB * 1048576)) > "$Work/input" || true
binary_mib=$(( $(stat -c %s "$Work/input") / 1048576 ))
add binary

mapfile -t Files < <( { find /usr/include /usr/share/common-licenses -type f -size +24k ! -name '*.gz' 2>/dev/null | sort | awk 'NR <= 300';
                        find /usr/bin -maxdepth 1 -type f -size +2M 2>/dev/null | sort | awk 'NR <= 3'; } )
"$Bin/sample_pack" "$Work/input" "${Files[@]}" > /dev/null
sample_mib=$(BenchMib "$(stat -c %s "$Work/input") / 1024")
add all
add one taskset -c 0
speedup=$(BenchRatio "$one_s" "$all_s")

printf '%-38s %10s %10s\n' input seconds GiB/s
printf '%-38s %10s %10s\n' "random, $SizeMiB MiB" "$random_s" "$(rate "$SizeMiB" "$random_s")"
printf '%-38s %10s %10s\n' "programs and libraries, $binary_mib MiB" "$binary_s" "$(rate "$binary_mib" "$binary_s")"
printf '%-38s %10s\n' "LZ4 sample ($sample_mib MiB), $(nproc) processors" "$all_s"
printf '%-38s %10s   (x %s)\n' "LZ4 sample, one processor" "$one_s" "$speedup"
BenchFigures "db_random_gibps=$(rate "$SizeMiB" "$random_s")" "db_binary_gibps=$(rate "$binary_mib" "$binary_s")" \
  "db_sample_s=$all_s" "db_sample_one_s=$one_s" "db_verify_speedup=$speedup"
