# Sourced by every benchmark: where the programs are, a work folder, private
# copies of the programs, timed runs, the benchmark lock, the corpus cache,
# and the last line of key=value figures that bench/run-all.sh collects.
#
#   source "$(dirname "$0")/common.sh"
#   BenchStart BIN_DIR        BenchSetup, BenchWork and BenchPrivateCopy, as most benchmarks begin
#   BenchSetup BIN_DIR        Bin: the build's bin folder (absolute)
#   BenchWork                 Work: a fresh folder on /dev/shm, gone when the script ends
#   BenchPrivateCopy          Zeridez, Db: zeridez and zeridez-db copied into Work with
#                             their library link and an empty Work/zelk_data, so that
#                             nothing installed beside the build takes part
#   BenchMeasure NAME CMD...  one run of CMD timed by bench_time (wall time, wait4's
#                             peak): NAME_s becomes the shortest time and NAME_kib the
#                             largest peak of the runs measured under NAME so far
#   BenchBestOf N NAME CMD... N runs, NAME_s and NAME_kib as above, from these runs only
#   BenchLocked CMD...        CMD holding the benchmark lock ($ZERIDEZ_BENCH_LOCK,
#                             default /tmp/zeridez-bench.lock; empty for none)
#   BenchCache NAME           BenchCacheDir: NAME in the cache of built inputs
#                             ($ZERIDEZ_BENCH_CACHE, default ~/.cache/zeridez-bench),
#                             locked on descriptor 8 until the script ends
#   BenchFigures KEY=VALUE... the last line; a pair without a value stops the script
#   BenchRatio A B, BenchMib KIB, BenchGet KEY LINE: formatting and reading figures
# shellcheck shell=bash disable=SC2034  # Bin, Work, Zeridez, Db and BenchCacheDir are for the caller

# The cache's layout version: a change to what the makers write takes a new one.
BenchCacheVersion=v1

BenchStart() {
  BenchSetup "$1"
  BenchWork
  BenchPrivateCopy
}

BenchSetup() {
  Bin=$(cd "${1:-build/bin}" && pwd)
}

BenchWork() {
  Work=$(mktemp -d /dev/shm/zeridez-bench-XXXXXX)
  # shellcheck disable=SC2064  # the folder is named now, once
  trap "rm -rf '$Work'" EXIT
}

BenchPrivateCopy() {
  cp "$Bin/zeridez" "$Bin/zeridez-db" "$Work/"
  ln -s "$(readlink -f "$Bin/liblz4.so.1")" "$Work/liblz4.so.1"
  mkdir "$Work/zelk_data"
  Zeridez="$Work/zeridez"
  Db="$Work/zeridez-db"
}

BenchMeasure() {
  local Name=$1 Seconds Kib Report
  shift
  Report=$(mktemp "${Work:-/tmp}/time-XXXXXX")
  "$Bin/bench_time" "$Report" "$@"
  read -r Seconds Kib < "$Report"
  rm -f "$Report"
  local Least=${Name}_s Most=${Name}_kib
  if [[ -z ${!Least:-} ]] || awk "BEGIN { exit !($Seconds < ${!Least}) }"; then printf -v "$Least" '%s' "$Seconds"; fi
  if [[ -z ${!Most:-} ]] || ((Kib > ${!Most})); then printf -v "$Most" '%s' "$Kib"; fi
}

BenchBestOf() {
  local Runs=$1 Name=$2 Run
  shift 2
  unset "${Name}_s" "${Name}_kib"
  for ((Run = 0; Run < Runs; ++Run)); do BenchMeasure "$Name" "$@"; done
}

BenchLocked() {
  local Lock=${ZERIDEZ_BENCH_LOCK-/tmp/zeridez-bench.lock}
  if [[ -n $Lock ]]; then
    { flock 9; "$@"; } 9> "$Lock"
  else
    "$@"
  fi
}

BenchCache() {
  local Root=${ZERIDEZ_BENCH_CACHE:-$HOME/.cache/zeridez-bench}/$BenchCacheVersion
  mkdir -p "$Root"
  BenchCacheDir=$Root/$1
  # One maker per entry at a time; the others wait and then find it made.
  exec 8> "$Root/.$1.lock"
  flock 8
}

BenchFigures() {
  local Pair
  for Pair in "$@"; do
    [[ $Pair =~ ^[a-z_0-9]+=[^[:space:]]+$ ]] || { echo "bench: no figure in '$Pair'" >&2; exit 1; }
  done
  echo "$*"
}

BenchRatio() { awk "BEGIN { printf \"%.2f\", ($1) / (($2) > 0 ? ($2) : 0.001) }"; }
BenchMib() { awk "BEGIN { printf \"%.1f\", ($1) / 1024 }"; }
BenchGet() { tr ' ' '\n' <<< "$2" | sed -n "s/^$1=//p"; }
