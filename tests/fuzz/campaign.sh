#!/usr/bin/env bash
# A fuzzing campaign: each target in turn, on PROCESSES processes that share
# one corpus, until the target has run EXECUTIONS inputs in all.  Prints a
# table row per target (executions, wall time, processes, what was found) and
# a last line of key=value figures.  Inputs that fail are copied into
# regressions/TARGET/, where `make test` replays them from then on.  The
# targets are those of targets.txt, or the ones named.
#
#   bash tests/fuzz/campaign.sh BIN_DIR [EXECUTIONS] [PROCESSES] [TARGET...]
#
# Run it on an otherwise idle machine: the figures are the campaign's record.
set -euo pipefail
Bin=$(cd "$1" && pwd)
Executions=${2:-10000000}
Processes=${3:-$(nproc)}
shift $(($# < 3 ? $# : 3))
source "$(dirname "$0")/targets.sh"
FuzzReadTargets
Targets=("$@")
FuzzCheckTargets "${Targets[@]}"
((${#Targets[@]})) || Targets=("${FuzzTargets[@]}")
Work=$(mktemp -d "${TMPDIR:-/tmp}/zeridez-campaign-XXXXXX")
trap 'rm -rf "$Work"' EXIT
"$Bin/fuzz_make_seeds" "$Work/seeds" >/dev/null
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=64:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Each process may hold this much; together they must fit the machine.
Limit=2048
Each=$(((Executions + Processes - 1) / Processes))
Found=0
Summary=""
printf '| target | executions | time | processes | found |\n|---|---|---|---|---|\n'
for Target in "${Targets[@]}"; do
  Corpus=$Work/corpus-$Target
  mkdir -p "$Corpus"
  FuzzSeeds "$Target" "$Work/seeds"
  Regressions=$(FuzzRegressions "$Target")
  Start=$(date +%s)
  Pids=()
  for ((P = 0; P < Processes; P++)); do
    mkdir -p "$Work/$Target-$P"
    "$Bin/fuzz_$Target" -runs="$Each" -seed=$((P + 1)) -timeout=60 -rss_limit_mb=$Limit -malloc_limit_mb=$Limit \
      -print_final_stats=1 -artifact_prefix="$Work/$Target-$P/" \
      "$Corpus" "${FuzzFolders[@]}" "$Regressions" \
      >"$Work/$Target-$P.log" 2>&1 &
    Pids+=($!)
  done
  Failed=0
  for Pid in "${Pids[@]}"; do wait "$Pid" || Failed=$((Failed + 1)); done
  Seconds=$(($(date +%s) - Start))
  Ran=$(awk '/stat::number_of_executed_units/ { Sum += $2 } END { print Sum + 0 }' "$Work/$Target"-*.log)
  Inputs=0
  for File in "$Work/$Target"-*/crash-* "$Work/$Target"-*/leak-* "$Work/$Target"-*/timeout-* "$Work/$Target"-*/oom-*; do
    [[ -e $File ]] || continue
    cp "$File" "$Regressions/"
    Inputs=$((Inputs + 1))
  done
  What=nothing
  if ((Failed || Inputs)); then
    What="$Failed processes failed, $Inputs inputs kept in regressions/$Target"
    Found=$((Found + Failed + Inputs))
    for Log in "$Work/$Target"-*.log; do grep -m1 -E '^==[0-9]+==ERROR|^SUMMARY|runtime error' "$Log" || true; done
  fi
  # shellcheck disable=SC2016  # the backquotes are the table's
  printf '| `fuzz_%s` | %s | %d s | %d | %s |\n' "$Target" "$Ran" "$Seconds" "$Processes" "$What"
  Summary+="${Target}_executions=$Ran ${Target}_seconds=$Seconds "
done
echo "${Summary}processes=$Processes found=$Found"
((Found == 0))
