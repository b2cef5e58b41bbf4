#!/usr/bin/env bash
# Executions a second of each fuzz target: one process per target, each on a
# processor of its own, SECONDS long from the project's seeds, under the
# sanitizers the targets are built with (make build-fuzz).  Give two BIN_DIRs
# to compare two builds; they run one after the other on the same
# processors.  The targets are those of tests/fuzz/targets.txt.  A target
# that fails (a fault found, or no run at all) fails the script, after the
# table: its rate is shown as "failed".
#
#   bash bench/fuzz-rate.sh SECONDS BIN_DIR [BIN_DIR...]
#
# CPUS= lists the processors to pin the targets to (default 0-5).
set -euo pipefail
Seconds=$1
shift
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/../tests/fuzz/targets.sh"
FuzzReadTargets
Targets=("${FuzzTargets[@]}")
read -r -a Cpus <<<"$(echo "${CPUS:-0 1 2 3 4 5}" | tr ',' ' ')"
BenchWork
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=64:detect_leaks=1}
Header="| target |"
Rule="|---|"
declare -A Rate Pid
Build=0
Failed=()
for Bin in "$@"; do
  Build=$((Build + 1))
  Header+=" $Bin |"
  Rule+="---|"
  "$Bin/fuzz_make_seeds" "$Work/seeds-$Build" >/dev/null
  I=0
  for Target in "${Targets[@]}"; do
    FuzzSeeds "$Target" "$Work/seeds-$Build"
    mkdir -p "$Work/corpus-$Build-$Target"
    taskset -c "${Cpus[$((I % ${#Cpus[@]}))]}" "$Bin/fuzz_$Target" -max_total_time="$Seconds" -seed=1 \
      -print_final_stats=1 -rss_limit_mb=2048 -artifact_prefix="$Work/$Build-$Target-" \
      "$Work/corpus-$Build-$Target" "${FuzzFolders[@]}" >"$Work/$Build-$Target.log" 2>&1 &
    Pid[$Target]=$!
    I=$((I + 1))
  done
  for Target in "${Targets[@]}"; do
    Status=0
    wait "${Pid[$Target]}" || Status=$?
    Rate[$Build-$Target]=$(awk '/stat::average_exec_per_sec/ { print $2 }' "$Work/$Build-$Target.log")
    if ((Status)) || [[ -z ${Rate[$Build-$Target]} ]]; then
      echo "fuzz-rate: fuzz_$Target of $Bin failed (exit $Status):" >&2
      grep -m1 -E '^==[0-9]+==ERROR|^SUMMARY|runtime error|^fuzz' "$Work/$Build-$Target.log" >&2 || tail -n 3 "$Work/$Build-$Target.log" >&2
      Rate[$Build-$Target]=failed
      Failed+=("$Build-$Target")
    fi
  done
done
echo "$Header"
echo "$Rule"
Figures=()
for Target in "${Targets[@]}"; do
  Row="| \`fuzz_$Target\` |"
  for ((B = 1; B <= Build; B++)); do
    Row+=" ${Rate[$B-$Target]} |"
    Figures+=("${Target}_exec_per_second_$B=${Rate[$B-$Target]}")
  done
  echo "$Row"
done
((${#Failed[@]} == 0)) || exit 1
BenchFigures "${Figures[@]}"
