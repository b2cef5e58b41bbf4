#!/usr/bin/env bash
# Runs every fuzz target for a bounded time on seeds made by the project,
# after replaying the inputs that once found a fault (regressions/TARGET/).
#
#   bash tests/fuzz/run.sh BIN_DIR [SECONDS_PER_TARGET]
set -euo pipefail
Bin=$(cd "$1" && pwd)
Seconds=${2:-60}
Here=$(cd "$(dirname "$0")" && pwd)
Work=$(mktemp -d "${TMPDIR:-/tmp}/zeridez-fuzz-XXXXXX")
trap 'rm -rf "$Work"' EXIT
"$Bin/fuzz_make_seeds" "$Work/seeds"
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=64:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# zeridez-db's search starts from the round trip's inputs: LZ4 data amid raw
# bytes; its squashfs reader from them and from the images in seeds/squashfs/.
declare -A Seeds=([dbfind]=roundtrip [squashfs]=roundtrip)
for Target in decode chunk roundtrip dbfind squashfs dbload; do
  Kept=()
  [[ -d $Here/seeds/$Target ]] && Kept=("$Here/seeds/$Target")
  mkdir -p "$Work/corpus-$Target" "$Here/regressions/$Target"
  echo "== fuzz_$Target: ${Seconds}s"
  # Regression inputs are replayed as part of the corpus; new units land in
  # the scratch corpus only, and a crash leaves its input in the work folder.
  "$Bin/fuzz_$Target" -max_total_time="$Seconds" -timeout=60 -rss_limit_mb=6144 -malloc_limit_mb=6144 \
    -print_final_stats=1 -artifact_prefix="$Work/" \
    "$Work/corpus-$Target" "$Work/seeds/${Seeds[$Target]:-$Target}" "${Kept[@]}" "$Here/regressions/$Target" 2>&1 | tail -n 12 || {
      echo "fuzz_$Target failed; crash inputs:"; ls -l "$Work"/crash-* "$Work"/leak-* "$Work"/timeout-* 2>/dev/null
      for f in "$Work"/crash-* "$Work"/leak-* "$Work"/timeout-*; do [ -e "$f" ] && cp "$f" "$Here/regressions/$Target/"; done
      exit 1; }
done
echo "fuzzing: all targets clean"
