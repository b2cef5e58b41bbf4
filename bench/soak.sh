#!/usr/bin/env bash
# Soak: MIB MiB (default 20 GiB) through `zeridez e | zeridez d`, compared
# with cmp against a second run of the same generator, on CPUS processors
# (default 0-3) at low priority.  bench_soak_input makes the input on the fly
# with one database stream per segment (found, kept, rebuilt by d) and raw
# bytes around it.  Every second the resident memory (VmRSS) of both processes
# is read; memory is flat when the largest reading of the run's second half is
# at most 10% above that of its first half (which holds the start-up).
#
#   bash bench/soak.sh [BIN] [MIB] [STREAMS]
set -euo pipefail
source "$(dirname "$0")/common.sh"
BenchStart "${1:-build/bin}"
MiB=${2:-20480}
Streams=${3:-$((MiB / 16 < 1 ? 1 : (MiB / 16 > 64 ? 64 : MiB / 16)))}
Cpus=${CPUS:-0-3}
Gen="$Bin/bench_soak_input"
Run=(taskset -c "$Cpus" nice)

"$Gen" database "$Work/zelk_data" "$Streams"
mkfifo "$Work/input" "$Work/container" "$Work/output"
Start=$(date +%s.%N)
"${Run[@]}" "$Gen" input "$MiB" "$Streams" > "$Work/input" &
GenPid=$!
"${Run[@]}" "$Zeridez" e < "$Work/input" > "$Work/container" &
EncodePid=$!
# The container's size on its way to d.
"${Run[@]}" tee >(wc -c > "$Work/container-bytes") < "$Work/container" | "${Run[@]}" "$Zeridez" d > "$Work/output" &
# $! of a pipeline is its last process: taskset and nice exec into zeridez d.
DecodePid=$!
"${Run[@]}" cmp "$Work/output" <("${Run[@]}" "$Gen" input "$MiB" "$Streams") > "$Work/cmp" 2>&1 &
CmpPid=$!

Rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2> /dev/null || true; }
: > "$Work/samples"
while sleep 1 && { kill -0 "$EncodePid" 2> /dev/null || kill -0 "$DecodePid" 2> /dev/null; }; do
  echo "$(date +%s.%N) $(Rss "$EncodePid") $(Rss "$DecodePid")" >> "$Work/samples"
done
Status=0
wait "$GenPid" || Status=$?
wait "$EncodePid" || Status=$?
wait "$DecodePid" || Status=$?
wait "$CmpPid" || { Status=$?; cat "$Work/cmp" >&2; }
End=$(date +%s.%N)

# Per process: first, peak, last reading, and the peaks of the two halves.
awk -v Start="$Start" -v End="$End" -v MiB="$MiB" -v Status="$Status" -v Streams="$Streams" \
  -v Container="$(cat "$Work/container-bytes" 2> /dev/null || echo 0)" '
  function Row(Name, Column,   I, Half, Peak, PeakA, PeakB, First, Last) {
    Half = Start + (End - Start) / 2
    for (I = 1; I <= N; ++I) {
      if (Values[I, Column] == "") continue
      if (First == "") First = Values[I, Column]
      Last = Values[I, Column]
      if (Values[I, Column] > Peak) Peak = Values[I, Column]
      if (Times[I] < Half) { if (Values[I, Column] > PeakA) PeakA = Values[I, Column] }
      else if (Values[I, Column] > PeakB) PeakB = Values[I, Column]
    }
    Flat[Name] = (PeakB + 0 <= 1.1 * PeakA) ? "yes" : "no"
    printf "| %s | %.0f | %.0f | %.0f | %.0f | %.0f | %s |\n", Name, First / 1024, Peak / 1024, Last / 1024,
      PeakA / 1024, PeakB / 1024, Flat[Name]
    Figures = Figures sprintf(" soak_%s_first_mib=%.0f soak_%s_peak_mib=%.0f soak_%s_last_mib=%.0f soak_%s_flat=%s",
      Name, First / 1024, Name, Peak / 1024, Name, Last / 1024, Name, Flat[Name])
  }
  { ++N; Times[N] = $1; Values[N, 2] = $2; Values[N, 3] = $3 }
  END {
    Seconds = End - Start
    printf "soak: %d MiB, %d database streams, %.0f s, %.0f MiB/s, container %.1f%% of the input, %s\n\n", MiB,
      Streams, Seconds, MiB / Seconds, 100 * Container / (MiB * 1048576), Status == 0 ? "round trip identical" : "FAILED"
    print "| process | first MiB | peak MiB | last MiB | peak, 1st half | peak, 2nd half | flat |"
    print "|---|---|---|---|---|---|---|"
    Row("encode", 2)
    Row("decode", 3)
    printf "soak_mib=%d soak_seconds=%.0f soak_mib_per_s=%.0f soak_samples=%d soak_round_trip=%s%s\n", MiB, Seconds,
      MiB / Seconds, N,
      Status == 0 ? "identical" : "failed", Figures
  }' "$Work/samples"
exit "$Status"
