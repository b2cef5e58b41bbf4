#!/usr/bin/env bash
# Linked frames at a fast level, the frame API's default, against the replay
# pool: python3-lz4's frames of real files (corpus.sh's pyframes).
#
#   bash bench/replay.sh [BIN_DIR] [CORPUS]
#
# CORPUS is pyframes (256 MiB of plain bytes, the default) or pyframes-sample
# (32 MiB), built into the cache by corpus.sh when missing.  In order:
#   - `zeridez-db add` of the corpus into the private database, timed, its
#     summary line shown: what this add keeps of such frames;
#   - `e` of the corpus, the pool (bench_replay: the frames taken straight
#     from the input and decided by the replay rule, then every kept row
#     compressed again on all processors as independent jobs, largest first,
#     once compared as `e` does and once as `d` does, and the same two passes
#     over the replayed rows alone: the replay pool), then `d` from the
#     container file, back to back under the benchmark lock; the round trip
#     is compared with cmp.  The pool also says how many of the blocks the
#     rule leaves raw a replay from the frame's start rebuilds, and how many
#     blocks each warm-up of WARM_UPS blocks (default 1,2,4,8,16) rebuilds;
#   - xz -6 of the input and of the container.
# e is set against the pool's verify pass and d against its rebuild pass (the
# goal is 1.10 or less for both); the container's rows (zeridez-db stat)
# against the pool's kept rows say whether e kept what the rule keeps.
# REPEAT=N (default 1) runs the timed group N times and reports the shortest
# times and the largest peaks.  Prints a table and a last line of key=value
# figures.  The script takes the benchmark lock ($ZERIDEZ_BENCH_LOCK, default
# /tmp/zeridez-bench.lock; empty for none) itself, so do not run it under
# flock yourself.
# shellcheck disable=SC2154  # NAME_s and NAME_kib are set by BenchMeasure (common.sh)
set -euo pipefail
Here=$(cd "$(dirname "$0")" && pwd)
source "$Here/common.sh"
BenchStart "${1:-build/bin}"
Corpus=${2:-pyframes}
case "$Corpus" in
  pyframes | pyframes-sample) ;;
  *) echo "replay.sh: $Corpus is no corpus of python3-lz4 frames (pyframes or pyframes-sample)" >&2; exit 2 ;;
esac
Repeat=${REPEAT:-1}
WarmUps=${WARM_UPS:-1,2,4,8,16}
Dir=$(bash "$Here/corpus.sh" "$Bin" "$Corpus")
Input=$Dir/input

# least NAME VALUE: NAME becomes VALUE if it is unset or VALUE is smaller
# (for the pool's figures, which bench_replay reports itself).
least() { if [ -z "${!1:-}" ] || awk "BEGIN{exit !($2 < ${!1})}"; then printf -v "$1" '%s' "$2"; fi; }

BenchMeasure add "$Db" add "$Input" 2> "$Work/add.txt"
Summary=$(tail -n 1 "$Work/add.txt")

main_runs() {  # e, the pool and d, back to back
  BenchMeasure enc sh -c "exec '$Zeridez' e < '$Input' > '$Work/container'"
  PoolTable=$("$Bin/bench_replay" "$Input" --full --warm-up "$WarmUps")
  Pool=$(tail -n 1 <<< "$PoolTable")
  least pool_e "$(BenchGet pool_verify_s "$Pool")"
  least pool_d "$(BenchGet pool_rebuild_s "$Pool")"
  least replay_e "$(BenchGet replay_verify_s "$Pool")"
  least replay_d "$(BenchGet replay_rebuild_s "$Pool")"
  BenchMeasure dec sh -c "exec '$Zeridez' d < '$Work/container' > '$Work/back'"
}
for _ in $(seq "$Repeat"); do
  BenchLocked main_runs
  cmp "$Input" "$Work/back"
  rm -f "$Work/back"
done

rows=$("$Db" stat < "$Work/container" | awk '$1 == "rows" && NF == 2 { print $2 }')
input_b=$(stat -c %s "$Input"); container_b=$(stat -c %s "$Work/container")
input_xz=$(nice -n 19 xz -6 -T8 -c "$Input" | wc -c)
container_xz=$(nice -n 19 xz -6 -T8 -c "$Work/container" | wc -c)
rm -f "$Work/container"
kept=$(BenchGet jobs "$Pool"); replayed=$(BenchGet replay_jobs "$Pool"); blocks=$(BenchGet blocks "$Pool")
procs=$(BenchGet processors "$Pool"); cost=$(BenchGet replay_cost "$Pool")
[ "$rows" = "$kept" ] && same=yes || same=no
read -r -a Warm <<< "$(tr ' ' '\n' <<< "$Pool" | grep '^warm' | tr '\n' ' ')"

echo "corpus $Corpus: $input_b bytes, $(BenchGet frames "$Pool") frames, $blocks blocks; $procs processors"
echo "add: $Summary"
sed '$d' <<< "$PoolTable"
echo "the rule keeps $kept of $blocks blocks ($replayed replayed, each compressing $cost x its own bytes); the container has $rows rows"
printf '%-30s %9s %8s %10s\n' "" seconds "/ pool" "peak MiB"
printf '%-30s %9s %8s %10s\n' "zeridez-db add" "$add_s" "" "$(BenchMib "$add_kib")"
printf '%-30s %9s\n' "row pool, verify (as e)" "$pool_e"
printf '%-30s %9s\n' "row pool, rebuild (as d)" "$pool_d"
printf '%-30s %9s\n' "replay pool, verify" "$replay_e"
printf '%-30s %9s\n' "replay pool, rebuild" "$replay_d"
printf '%-30s %9s %8s %10s\n' "zeridez e" "$enc_s" "$(BenchRatio "$enc_s" "$pool_e")" "$(BenchMib "$enc_kib")"
printf '%-30s %9s %8s %10s\n' "zeridez d, file to file" "$dec_s" "$(BenchRatio "$dec_s" "$pool_d")" "$(BenchMib "$dec_kib")"
echo "xz -6: input $input_xz bytes, container $container_xz bytes ($(awk "BEGIN { printf \"%+.1f\", 100 * ($container_xz - $input_xz) / $input_xz }") %); round trip compared"
BenchFigures "corpus=$Corpus" "input_bytes=$input_b" "container_bytes=$container_b" "blocks=$blocks" \
  "pool_kept=$kept" "replayed=$replayed" "container_rows=$rows" "pool_matches_container=$same" \
  "full_rebuilds=$(BenchGet full_rebuilds "$Pool")" "replay_cost=$cost" "processors=$procs" \
  "add_s=$add_s" "add_rss_kib=$add_kib" \
  "pool_verify_s=$pool_e" "pool_rebuild_s=$pool_d" "replay_verify_s=$replay_e" "replay_rebuild_s=$replay_d" \
  "encode_s=$enc_s" "decode_s=$dec_s" "encode_vs_pool=$(BenchRatio "$enc_s" "$pool_e")" \
  "decode_vs_pool=$(BenchRatio "$dec_s" "$pool_d")" "encode_rss_kib=$enc_kib" "decode_rss_kib=$dec_kib" \
  "input_xz_bytes=$input_xz" "container_xz_bytes=$container_xz" "${Warm[@]}" "roundtrip=ok"
