#!/usr/bin/env bash
# The encoder and decoder pipelines against the row pool, on the large corpora.
#
#   bash bench/pipeline.sh [BIN_DIR] [CORPUS...]
#
# CORPUS is game or frames (both by default), or game-sample or frames-sample
# for a quick run on the samples alone.
#
# For each corpus (built into the cache by corpus.sh when missing):
#   - `e` of the corpus, the row pool (bench_ideal: the same verifications
#     that `e` does, and the rebuilds that `d` does, as independent jobs on all
#     processors, largest first), then `d` from the container file, back to
#     back; ratios are e / pool verify and d / pool rebuild, and the same
#     against the piece pool (bench_ideal's second pair of passes: the jobs
#     the programs run, sub-block chunks as one job per sub-block);
#   - `d` through a pipe, `xz -dc container.xz | zeridez d | cmp - input`,
#     beside `xz -dc` alone (the xz'd container is cached beside the corpus,
#     named by the container's digest);
#   - `e` and `d` of the corpus's 60 MiB sample on one processor
#     (`taskset -c $ONE_CPU`, default 0).
# Every round trip is compared with cmp; a difference fails the script.
# REPEAT=N (default 1) runs each group N times, each under the lock, and
# reports the shortest times (e, the pool and d each on its own) and the
# largest peaks.
# Wall time and peak RSS come from bench_time (wait4).  Prints a table per
# corpus and, as its last line, the figures as key=value.
#
# The script takes the benchmark lock ($ZERIDEZ_BENCH_LOCK, default
# /tmp/zeridez-bench.lock; empty for none) itself, for each group of timed
# runs (a minute or two each), so do not run it under flock yourself.
# shellcheck disable=SC2154  # NAME_s and NAME_kib are set by BenchMeasure (common.sh)
set -euo pipefail
Here=$(cd "$(dirname "$0")" && pwd)
source "$Here/common.sh"
BenchStart "${1:-build/bin}"
shift || true
Corpora=("$@")
[ ${#Corpora[@]} -gt 0 ] || Corpora=(game frames)
OneCpu=${ONE_CPU:-0}
Repeat=${REPEAT:-1}

# least NAME VALUE: NAME becomes VALUE if it is unset or VALUE is smaller
# (for the pool's figures, which bench_ideal reports itself).
least() { if [ -z "${!1:-}" ] || awk "BEGIN{exit !($2 < ${!1})}"; then printf -v "$1" '%s' "$2"; fi; }

# The database goes beside the private copy of zeridez, where it looks.
use_database() {
  rm -rf "$Work/zelk_data"
  cp -r "$1/zelk_data" "$Work/zelk_data"
}

main_runs() {  # e, the row pool and d, back to back
  BenchMeasure enc sh -c "exec '$Zeridez' e < '$Input' > '$Work/container'"
  Pool=$("$Bin/bench_ideal" "$Input" "$Work/zelk_data" --container "$Work/container")
  least pool_e "$(BenchGet pool_verify_s "$Pool")"
  least pool_d "$(BenchGet pool_rebuild_s "$Pool")"
  least piece_e "$(BenchGet piece_verify_s "$Pool")"
  least piece_d "$(BenchGet piece_rebuild_s "$Pool")"
  [ "$(BenchGet pieces_agree "$Pool")" = yes ] || { echo "pipeline.sh: the piece pool's verdicts differ from the row pool's" >&2; exit 1; }
  BenchMeasure dec sh -c "exec '$Zeridez' d < '$Work/container' > '$Work/back'"
}
pipe_runs() {  # xz -dc alone, then d behind it, measured inside the pipe too
  BenchMeasure xzdc sh -c "exec xz -dc '$Xz' > /dev/null"
  BenchMeasure pipe sh -c "xz -dc '$Xz' | '$Bin/bench_time' '$Work/time.pipe' '$Zeridez' d | cmp - '$Input'"
  local kib
  read -r _ kib < "$Work/time.pipe"
  if [ -z "${pipe_zeridez_kib:-}" ] || ((kib > pipe_zeridez_kib)); then pipe_zeridez_kib=$kib; fi
}
one_cpu_runs() {
  BenchMeasure enc1 taskset -c "$OneCpu" sh -c "exec '$Zeridez' e < '$Sample' > '$Work/container1'"
  BenchMeasure dec1 taskset -c "$OneCpu" sh -c "exec '$Zeridez' d < '$Work/container1' > '$Work/back'"
}

for Corpus in "${Corpora[@]}"; do
  Dir=$(bash "$Here/corpus.sh" "$Bin" "$Corpus")
  case "$Corpus" in
    *-sample) SampleDir=$Dir ;;
    *) SampleDir=$(bash "$Here/corpus.sh" "$Bin" "$Corpus-sample") ;;
  esac
  Input=$Dir/input
  Sample=$SampleDir/input

  unset enc_s enc_kib dec_s dec_kib pool_e pool_d piece_e piece_d xzdc_s xzdc_kib pipe_s pipe_kib pipe_zeridez_kib
  unset enc1_s enc1_kib dec1_s dec1_kib
  use_database "$Dir"
  for _ in $(seq "$Repeat"); do
    BenchLocked main_runs
    cmp "$Input" "$Work/back"
    rm -f "$Work/back"
  done

  # The xz'd container, made once per container (at low priority, unlocked).
  Digest=$(sha256sum < "$Work/container" | cut -c1-16)
  Xz=$Dir/container-$Digest.xz
  if [ ! -f "$Xz" ]; then
    nice -n 19 xz -6 -T8 -c "$Work/container" > "$Xz.part.$$"
    mv "$Xz.part.$$" "$Xz"
  fi
  for _ in $(seq "$Repeat"); do BenchLocked pipe_runs; done

  use_database "$SampleDir"
  for _ in $(seq "$Repeat"); do
    BenchLocked one_cpu_runs
    cmp "$Sample" "$Work/back"
    rm -f "$Work/back" "$Work/container1"
  done

  input_b=$(stat -c %s "$Input"); container_b=$(stat -c %s "$Work/container")
  sample_b=$(stat -c %s "$Sample"); xz_b=$(stat -c %s "$Xz")
  rm -f "$Work/container"
  procs=$(BenchGet processors "$Pool"); jobs=$(BenchGet jobs "$Pool"); kept=$(BenchGet kept "$Pool")
  rows=$(BenchGet container_rows "$Pool"); largest=$(BenchGet largest_job "$Pool")
  streams=$(find "$Dir/zelk_data" -name '*.zlm' | wc -l)
  [ "$rows" = "$kept" ] && same=yes || same=no

  echo "corpus $Corpus: $input_b bytes, $streams streams, $jobs rows verified, $kept kept (container: $rows), largest $(awk "BEGIN{printf \"%.1f\", $largest / 1e6}") MB; $procs processors"
  printf '%-34s %9s %8s %8s %10s\n' "" seconds "/ pool" "/ pieces" "peak MiB"
  printf '%-34s %9s\n' "row pool, verify (as e)" "$pool_e"
  printf '%-34s %9s\n' "row pool, rebuild (as d)" "$pool_d"
  printf '%-34s %9s\n' "piece pool, verify (as e)" "$piece_e"
  printf '%-34s %9s\n' "piece pool, rebuild (as d)" "$piece_d"
  printf '%-34s %9s %8s %8s %10s\n' "zeridez e" "$enc_s" "$(BenchRatio "$enc_s" "$pool_e")" "$(BenchRatio "$enc_s" "$piece_e")" "$(BenchMib "$enc_kib")"
  printf '%-34s %9s %8s %8s %10s\n' "zeridez d, file to file" "$dec_s" "$(BenchRatio "$dec_s" "$pool_d")" "$(BenchRatio "$dec_s" "$piece_d")" "$(BenchMib "$dec_kib")"
  printf '%-34s %9s %8s %8s %10s\n' "xz -dc | zeridez d | cmp" "$pipe_s" "$(BenchRatio "$pipe_s" "$pool_d")" "" "$(BenchMib "$pipe_zeridez_kib")"
  printf '%-34s %9s\n' "xz -dc alone" "$xzdc_s"
  printf '%-34s %9s %8s %10s\n' "one processor, e of $((sample_b / 1000000)) MB sample" "$enc1_s" "" "$(BenchMib "$enc1_kib")"
  printf '%-34s %9s %8s %10s\n' "one processor, d of that" "$dec1_s" "" "$(BenchMib "$dec1_kib")"
  echo "container $container_b bytes (xz -6: $xz_b); pipe / file $(BenchRatio "$pipe_s" "$dec_s"); round trips compared: file, pipe, sample"
  BenchFigures "corpus=$Corpus" "input_bytes=$input_b" "container_bytes=$container_b" "streams=$streams" \
    "rows=$jobs" "kept=$kept" "container_rows=$rows" "pool_matches_container=$same" "processors=$procs" \
    "pool_verify_s=$pool_e" "pool_rebuild_s=$pool_d" "encode_s=$enc_s" "decode_s=$dec_s" \
    "encode_vs_pool=$(BenchRatio "$enc_s" "$pool_e")" "decode_vs_pool=$(BenchRatio "$dec_s" "$pool_d")" \
    "piece_verify_s=$piece_e" "piece_rebuild_s=$piece_d" "encode_vs_pieces=$(BenchRatio "$enc_s" "$piece_e")" \
    "decode_vs_pieces=$(BenchRatio "$dec_s" "$piece_d")" "encode_rss_kib=$enc_kib" "decode_rss_kib=$dec_kib" \
    "pipe_decode_s=$pipe_s" "xz_dc_s=$xzdc_s" "pipe_vs_file=$(BenchRatio "$pipe_s" "$dec_s")" \
    "pipe_decode_rss_kib=$pipe_zeridez_kib" "sample_bytes=$sample_b" "encode_1cpu_s=$enc1_s" "decode_1cpu_s=$dec1_s" \
    "roundtrip=ok"
  echo
done
