#!/usr/bin/env bash
# Executions a second of each fuzz target: one process per target, each on a
# processor of its own, SECONDS long from the project's seeds, under the
# sanitizers the targets are built with (make build-fuzz).  Give two BIN_DIRs
# to compare two builds; they run one after the other on the same
# processors.
#
#   bash bench/fuzz-rate.sh SECONDS BIN_DIR [BIN_DIR...]
#
# CPUS= lists the processors to pin the six targets to (default 0-5).
set -euo pipefail
Seconds=$1
shift
Here=$(cd "$(dirname "$0")/.." && pwd)
Targets=(decode chunk roundtrip dbfind squashfs dbload)
read -r -a Cpus <<<"$(echo "${CPUS:-0 1 2 3 4 5}" | tr ',' ' ')"
Work=$(mktemp -d "${TMPDIR:-/tmp}/zeridez-fuzz-rate-XXXXXX")
trap 'rm -rf "$Work"' EXIT
declare -A Seeds=([dbfind]=roundtrip [squashfs]=roundtrip)
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=64:detect_leaks=1}
Header="| target |"
Rule="|---|"
declare -A Rate
Build=0
for Bin in "$@"; do
  Build=$((Build + 1))
  Header+=" $Bin |"
  Rule+="---|"
  "$Bin/fuzz_make_seeds" "$Work/seeds-$Build" >/dev/null
  I=0
  for Target in "${Targets[@]}"; do
    Kept=()
    [[ -d $Here/tests/fuzz/seeds/$Target ]] && Kept=("$Here/tests/fuzz/seeds/$Target")
    mkdir -p "$Work/corpus-$Build-$Target"
    taskset -c "${Cpus[$((I % ${#Cpus[@]}))]}" "$Bin/fuzz_$Target" -max_total_time="$Seconds" -seed=1 \
      -print_final_stats=1 -rss_limit_mb=2048 "$Work/corpus-$Build-$Target" \
      "$Work/seeds-$Build/${Seeds[$Target]:-$Target}" "${Kept[@]}" >"$Work/$Build-$Target.log" 2>&1 &
    I=$((I + 1))
  done
  wait
  for Target in "${Targets[@]}"; do
    Rate[$Build-$Target]=$(awk '/stat::average_exec_per_sec/ { print $2 }' "$Work/$Build-$Target.log")
  done
done
echo "$Header"
echo "$Rule"
Figures=""
for Target in "${Targets[@]}"; do
  Row="| \`fuzz_$Target\` |"
  for ((B = 1; B <= Build; B++)); do
    Row+=" ${Rate[$B-$Target]:-?} |"
    Figures+="${Target}_exec_per_second_$B=${Rate[$B-$Target]:-0} "
  done
  echo "$Row"
done
echo "${Figures% }"
