#!/usr/bin/env bash
# Runs every fuzz target of targets.txt for a bounded time on seeds made by
# the project, after replaying the inputs that once found a fault
# (regressions/TARGET/).  A target that fails leaves its inputs (crash-,
# leak-, timeout- and oom- files) in regressions/TARGET/, where the next run
# replays them, and the script goes on to the next target; it exits 1 when
# any target failed.
#
#   bash tests/fuzz/run.sh BIN_DIR [SECONDS_PER_TARGET]
set -euo pipefail
Bin=$(cd "$1" && pwd)
Seconds=${2:-60}
source "$(dirname "$0")/targets.sh"
FuzzReadTargets
Work=$(mktemp -d "${TMPDIR:-/tmp}/zeridez-fuzz-XXXXXX")
trap 'rm -rf "$Work"' EXIT
"$Bin/fuzz_make_seeds" "$Work/seeds"
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=64:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
Failed=()
for Target in "${FuzzTargets[@]}"; do
  FuzzSeeds "$Target" "$Work/seeds"
  Regressions=$(FuzzRegressions "$Target")
  Artifacts=$Work/artifacts-$Target
  mkdir -p "$Work/corpus-$Target" "$Artifacts"
  echo "== fuzz_$Target: ${Seconds}s"
  # Regression inputs are replayed as part of the corpus; new units land in
  # the scratch corpus only, and a failing input in the target's artifacts.
  Status=0
  "$Bin/fuzz_$Target" -max_total_time="$Seconds" -timeout=60 -rss_limit_mb=6144 -malloc_limit_mb=6144 \
    -print_final_stats=1 -artifact_prefix="$Artifacts/" \
    "$Work/corpus-$Target" "${FuzzFolders[@]}" "$Regressions" > "$Work/$Target.log" 2>&1 || Status=$?
  tail -n 12 "$Work/$Target.log"
  Kept=0
  for File in "$Artifacts"/crash-* "$Artifacts"/leak-* "$Artifacts"/timeout-* "$Artifacts"/oom-*; do
    [[ -e $File ]] || continue
    cp "$File" "$Regressions/"
    echo "fuzz_$Target: kept $Regressions/${File##*/}"
    Kept=$((Kept + 1))
  done
  if ((Status || Kept)); then
    echo "fuzz_$Target failed (exit $Status, $Kept inputs kept)"
    Failed+=("$Target")
  fi
done
if ((${#Failed[@]})); then
  echo "fuzzing: failed: ${Failed[*]}"
  exit 1
fi
echo "fuzzing: all targets clean"
