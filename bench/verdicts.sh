#!/usr/bin/env bash
# The verdict store: `e` of a corpus with the store that `zeridez-db add`
# wrote over it, against `e` with the same database and no store, in the same
# run; the two containers must be identical.
#
#   bash bench/verdicts.sh [BIN_DIR] [CORPUS]
#
# CORPUS is a name for corpus.sh (default frames).  The database is built
# here by add (its time and peak memory are shown too), so it is the one the
# store belongs to.  Each container is written to the work folder (on
# /dev/shm: as large as the corpus) and compared by its digest.
# shellcheck disable=SC2154  # NAME_s and NAME_kib are set by BenchMeasure (common.sh)
set -euo pipefail
source "$(dirname "$0")/common.sh"
BenchStart "${1:-build/bin}"
Corpus=$(bash "$(dirname "$0")/corpus.sh" "$Bin" "${2:-frames}")
Input="$Corpus/input"

# encode NAME: e of Input timed into NAME_s and NAME_kib, and the container's
# digest into NAME_digest.  The container goes to a file and is digested after
# the clock stops: a digest in the pipe would be slower than the encoder with
# a store.
encode() {
  BenchBestOf 1 "$1" sh -c "exec '$Zeridez' e < '$Input' > '$Work/container' 2> /dev/null"
  printf -v "$1_digest" '%s' "$(sha256sum < "$Work/container" | cut -c1-16)"
  rm -f "$Work/container"
}

BenchBestOf 1 add sh -c "exec '$Db' add --db '$Work/zelk_data' '$Input' 2> /dev/null"
store_bytes=$(cat "$Work"/zelk_data/verdicts/*.zlv | wc -c)
mv "$Work/zelk_data/verdicts" "$Work/verdicts"
encode plain
mv "$Work/verdicts" "$Work/zelk_data/verdicts"
encode store
ratio=$(awk "BEGIN{printf \"%.3f\", $store_s / ($plain_s > 0 ? $plain_s : 0.001)}")
same=$([ "$plain_digest" = "$store_digest" ] && echo yes || echo NO)

printf '%-34s %10s %10s\n' run seconds "peak MiB"
printf '%-34s %10s %10s\n' "zeridez-db add" "$add_s" "$((add_kib / 1024))"
printf '%-34s %10s %10s\n' "zeridez e, no store" "$plain_s" "$((plain_kib / 1024))"
printf '%-34s %10s %10s   (x %s)\n' "zeridez e, store of $store_bytes bytes" "$store_s" "$((store_kib / 1024))" "$ratio"
printf 'containers identical: %s\n' "$same"
BenchFigures "verdicts_add_s=$add_s" "verdicts_e_plain_s=$plain_s" "verdicts_e_store_s=$store_s" "verdicts_ratio=$ratio" \
  "verdicts_identical=$same"
[ "$same" = yes ]
