#!/usr/bin/env bash
# Encoding and decoding of real files packed as LZ4 streams, on all
# processors, against the ideal: the same level-12 recompressions as
# independent jobs on all processors at once (bench_ideal), measured in the
# same run.  Also peak RSS, and what xz gains on the container.
#
#   bash bench/encode-decode.sh [BIN_DIR] [CORPUS_MIB]
set -euo pipefail
source "$(dirname "$0")/common.sh" "${1:-build/bin}"
CorpusMiB=${2:-256}

# Real files of this machine, in path order, up to the corpus size.
mapfile -t Files < <(find /usr/lib /usr/bin /usr/share/doc -type f -size +64k -printf '%s\t%p\n' 2>/dev/null |
  sort -t$'\t' -k2 | awk -F'\t' -v limit=$((CorpusMiB * 1048576)) 'total + $1 <= limit { total += $1; print $2 }')
"$Bin/bench_corpus" "$Work/input" "$Work/zelk_data" "${Files[@]}" > "$Work/corpus.txt"
read -r Ideal < <("$Bin/bench_ideal" "$Work/input" "$Work/zelk_data" --single)

measure() {  # measure OUTPUT CMD: sets secs and kib
  /usr/bin/time -f '%e %M' -o "$Work/time" sh -c "$2" > "$1"
  read -r secs kib < "$Work/time"
}
measure "$Work/container" "'$Zeridez' e < '$Work/input'"; enc_s=$secs; enc_k=$kib
measure "$Work/back" "'$Zeridez' d < '$Work/container'"; dec_s=$secs; dec_k=$kib
cmp "$Work/input" "$Work/back"

get() { tr ' ' '\n' <<< "$2" | sed -n "s/^$1=//p"; }
ideal_s=$(get ideal_s "$Ideal"); single_s=$(get single_s "$Ideal"); procs=$(get processors "$Ideal")
input_b=$(stat -c %s "$Work/input"); container_b=$(stat -c %s "$Work/container")
xz_in=$(xz -6 -T0 -c "$Work/input" | wc -c); xz_co=$(xz -6 -T0 -c "$Work/container" | wc -c)
r() { awk "BEGIN{printf \"%.2f\", $1}"; }

echo "corpus: $(cat "$Work/corpus.txt"), ${#Files[@]} files, $procs processors"
printf '%-40s %12s\n' "ideal recompression (all processors)" "$ideal_s s"
printf '%-40s %12s\n' "one thread / processors" "$(r "$single_s / $procs") s"
printf '%-40s %12s %10s %10s\n' "" seconds "/ideal" peak_MiB
printf '%-40s %12s %10s %10s\n' "zeridez e" "$enc_s" "$(r "$enc_s / $ideal_s")" "$(r "$enc_k / 1024")"
printf '%-40s %12s %10s %10s\n' "zeridez d" "$dec_s" "$(r "$dec_s / $ideal_s")" "$(r "$dec_k / 1024")"
printf '%-40s %12s\n' "input bytes" "$input_b"
printf '%-40s %12s\n' "container bytes" "$container_b"
printf '%-40s %12s\n' "xz -6 of the input" "$xz_in"
printf '%-40s %12s %10s\n' "xz -6 of the container" "$xz_co" "$(r "$xz_co / $xz_in")"
echo "processors=$procs input_bytes=$input_b ideal_s=$ideal_s single_s=$single_s encode_s=$enc_s decode_s=$dec_s encode_vs_ideal=$(r "$enc_s / $ideal_s") decode_vs_ideal=$(r "$dec_s / $ideal_s") encode_rss_kib=$enc_k decode_rss_kib=$dec_k xz_input=$xz_in xz_container=$xz_co"
