#!/usr/bin/env bash
# Pass-through throughput: `zeridez e` and `zeridez d` on input that holds no
# stream, beside `cat` of the same bytes in the same run.
#
#   bash bench/passthrough.sh [BIN_DIR] [SIZE_MIB]
#
# BIN_DIR holds zeridez and its liblz4.so.1 link (default build/bin); the
# input is SIZE_MIB mebibytes (default 1024) of incompressible bytes on
# /dev/shm.  Every command reads a file and writes /dev/null; wall time is the
# best of three runs, peak RSS the largest of them.
# shellcheck disable=SC2154  # NAME_s and NAME_kib are set by BenchMeasure (common.sh)
set -euo pipefail
source "$(dirname "$0")/common.sh"
BenchStart "${1:-build/bin}"
SizeMiB=${2:-1024}

head -c $((SizeMiB * 1048576)) /dev/urandom > "$Work/input"
"$Zeridez" e < "$Work/input" > "$Work/container"

BenchBestOf 3 cat sh -c "exec cat < '$Work/input' > /dev/null"
BenchBestOf 3 enc sh -c "exec '$Zeridez' e < '$Work/input' > /dev/null"
BenchBestOf 3 dec sh -c "exec '$Zeridez' d < '$Work/container' > /dev/null"

printf '%-14s %10s %12s %10s\n' command seconds peak_MiB vs_cat
printf '%-14s %10s %12s %10s\n' cat "$cat_s" "$(BenchMib "$cat_kib")" 1.00
printf '%-14s %10s %12s %10s\n' "zeridez e" "$enc_s" "$(BenchMib "$enc_kib")" "$(BenchRatio "$enc_s" "$cat_s")"
printf '%-14s %10s %12s %10s\n' "zeridez d" "$dec_s" "$(BenchMib "$dec_kib")" "$(BenchRatio "$dec_s" "$cat_s")"
BenchFigures "size_mib=$SizeMiB" "cat_s=$cat_s" "encode_s=$enc_s" "decode_s=$dec_s" \
  "encode_vs_cat=$(BenchRatio "$enc_s" "$cat_s")" "decode_vs_cat=$(BenchRatio "$dec_s" "$cat_s")" \
  "encode_rss_kib=$enc_kib" "decode_rss_kib=$dec_kib"
