#!/usr/bin/env bash
# Pass-through throughput: `zeridez e` and `zeridez d` on input that holds no
# stream, beside `cat` of the same bytes in the same run.
#
#   bash bench/passthrough.sh [BIN_DIR] [SIZE_MIB]
#
# BIN_DIR holds zeridez and its liblz4.so.1 link (default build/bin); the
# input is SIZE_MIB mebibytes (default 1024) of incompressible bytes on
# /dev/shm.  Every command reads a file and writes /dev/null; wall time is the
# best of three runs, peak RSS comes from /usr/bin/time.
set -euo pipefail
source "$(dirname "$0")/common.sh" "${1:-build/bin}"
SizeMiB=${2:-1024}

head -c $((SizeMiB * 1048576)) /dev/urandom > "$Work/input"
"$Zeridez" e < "$Work/input" > "$Work/container"

# best_of CMD...: prints "seconds peak_kib" of the fastest of three runs.
best_of() {
  local best="" rss=""
  for _ in 1 2 3; do
    /usr/bin/time -f '%e %M' -o "$Work/time" "$@" > /dev/null
    read -r secs kib < "$Work/time"
    if [ -z "$best" ] || awk "BEGIN{exit !($secs < $best)}"; then best=$secs; rss=$kib; fi
  done
  echo "$best $rss"
}

read -r cat_s cat_k < <(best_of sh -c "cat < '$Work/input'")
read -r enc_s enc_k < <(best_of sh -c "'$Zeridez' e < '$Work/input'")
read -r dec_s dec_k < <(best_of sh -c "'$Zeridez' d < '$Work/container'")
ratio() { awk "BEGIN{printf \"%.2f\", ($1) / ($2 > 0 ? $2 : 0.01)}"; }

printf '%-14s %10s %12s %10s\n' command seconds peak_MiB vs_cat
printf '%-14s %10s %12.1f %10s\n' cat "$cat_s" "$(awk "BEGIN{print $cat_k/1024}")" 1.00
printf '%-14s %10s %12.1f %10s\n' "zeridez e" "$enc_s" "$(awk "BEGIN{print $enc_k/1024}")" "$(ratio "$enc_s" "$cat_s")"
printf '%-14s %10s %12.1f %10s\n' "zeridez d" "$dec_s" "$(awk "BEGIN{print $dec_k/1024}")" "$(ratio "$dec_s" "$cat_s")"
echo "size_mib=$SizeMiB cat_s=$cat_s encode_s=$enc_s decode_s=$dec_s encode_vs_cat=$(ratio "$enc_s" "$cat_s") decode_vs_cat=$(ratio "$dec_s" "$cat_s") encode_rss_kib=$enc_k decode_rss_kib=$dec_k"
