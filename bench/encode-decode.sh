#!/usr/bin/env bash
# Encoding and decoding of real files packed as LZ4 streams, on all
# processors, against the ideal: the same level-12 recompressions as
# independent jobs on all processors at once (bench_ideal), measured in the
# same run.  Also peak RSS, and what xz gains on the container.
#
#   bash bench/encode-decode.sh [BIN_DIR] [CORPUS_MIB]
# shellcheck disable=SC2154  # NAME_s and NAME_kib are set by BenchMeasure (common.sh)
set -euo pipefail
source "$(dirname "$0")/common.sh"
BenchStart "${1:-build/bin}"
CorpusMiB=${2:-256}

# Real files of this machine, in path order, up to the corpus size.
mapfile -t Files < <(find /usr/lib /usr/bin /usr/share/doc -type f -size +64k -printf '%s\t%p\n' 2>/dev/null |
  sort -t$'\t' -k2 | awk -F'\t' -v limit=$((CorpusMiB * 1048576)) 'total + $1 <= limit { total += $1; print $2 }')
"$Bin/bench_corpus" "$Work/input" "$Work/zelk_data" "${Files[@]}" > "$Work/corpus.txt"
read -r Ideal < <("$Bin/bench_ideal" "$Work/input" "$Work/zelk_data" --single)

BenchMeasure enc sh -c "exec '$Zeridez' e < '$Work/input' > '$Work/container'"
BenchMeasure dec sh -c "exec '$Zeridez' d < '$Work/container' > '$Work/back'"
cmp "$Work/input" "$Work/back"

ideal_s=$(BenchGet ideal_s "$Ideal"); single_s=$(BenchGet single_s "$Ideal"); procs=$(BenchGet processors "$Ideal")
input_b=$(stat -c %s "$Work/input"); container_b=$(stat -c %s "$Work/container")
xz_in=$(xz -6 -T0 -c "$Work/input" | wc -c); xz_co=$(xz -6 -T0 -c "$Work/container" | wc -c)

echo "corpus: $(cat "$Work/corpus.txt"), ${#Files[@]} files, $procs processors"
printf '%-40s %12s\n' "ideal recompression (all processors)" "$ideal_s s"
printf '%-40s %12s\n' "one thread / processors" "$(BenchRatio "$single_s" "$procs") s"
printf '%-40s %12s %10s %10s\n' "" seconds "/ideal" peak_MiB
printf '%-40s %12s %10s %10s\n' "zeridez e" "$enc_s" "$(BenchRatio "$enc_s" "$ideal_s")" "$(BenchMib "$enc_kib")"
printf '%-40s %12s %10s %10s\n' "zeridez d" "$dec_s" "$(BenchRatio "$dec_s" "$ideal_s")" "$(BenchMib "$dec_kib")"
printf '%-40s %12s\n' "input bytes" "$input_b"
printf '%-40s %12s\n' "container bytes" "$container_b"
printf '%-40s %12s\n' "xz -6 of the input" "$xz_in"
printf '%-40s %12s %10s\n' "xz -6 of the container" "$xz_co" "$(BenchRatio "$xz_co" "$xz_in")"
BenchFigures "processors=$procs" "input_bytes=$input_b" "ideal_s=$ideal_s" "single_s=$single_s" "encode_s=$enc_s" \
  "decode_s=$dec_s" "encode_vs_ideal=$(BenchRatio "$enc_s" "$ideal_s")" \
  "decode_vs_ideal=$(BenchRatio "$dec_s" "$ideal_s")" "encode_rss_kib=$enc_kib" "decode_rss_kib=$dec_kib" \
  "xz_input=$xz_in" "xz_container=$xz_co"
