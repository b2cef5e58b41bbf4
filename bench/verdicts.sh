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
set -euo pipefail
source "$(dirname "$0")/common.sh" "${1:-build/bin}"
Corpus=$(bash "$(dirname "$0")/corpus.sh" "$Bin" "${2:-frames}")
Input="$Corpus/input"
cp "$Bin/zeridez-db" "$Work/zeridez-db"

# Runs "$@" with standard input Input, prints "SECONDS PEAK_MIB DIGEST".
# The container goes to a file and is digested after the clock stops: a
# digest in the pipe would be slower than the encoder with a store.
timed() {
  /usr/bin/time -f '%e %M' -o "$Work/time" "$@" < "$Input" > "$Work/container" 2> /dev/null
  read -r secs kib < <(tail -n 1 "$Work/time")
  echo "$secs $((kib / 1024)) $(sha256sum < "$Work/container" | cut -c1-16)"
  rm -f "$Work/container"
}

/usr/bin/time -f '%e %M' -o "$Work/time" "$Work/zeridez-db" add --db "$Work/zelk_data" "$Input" 2> /dev/null
read -r add_s add_kib < <(tail -n 1 "$Work/time")
store_bytes=$(cat "$Work"/zelk_data/verdicts/*.zlv | wc -c)
mv "$Work/zelk_data/verdicts" "$Work/verdicts"
read -r plain_s plain_mib plain_digest < <(timed "$Zeridez" e)
mv "$Work/verdicts" "$Work/zelk_data/verdicts"
read -r store_s store_mib store_digest < <(timed "$Zeridez" e)
ratio=$(awk "BEGIN{printf \"%.3f\", $store_s / ($plain_s > 0 ? $plain_s : 0.001)}")
same=$([ "$plain_digest" = "$store_digest" ] && echo yes || echo NO)

printf '%-34s %10s %10s\n' run seconds "peak MiB"
printf '%-34s %10s %10s\n' "zeridez-db add" "$add_s" "$((add_kib / 1024))"
printf '%-34s %10s %10s\n' "zeridez e, no store" "$plain_s" "$plain_mib"
printf '%-34s %10s %10s   (x %s)\n' "zeridez e, store of $store_bytes bytes" "$store_s" "$store_mib" "$ratio"
printf 'containers identical: %s\n' "$same"
echo "verdicts_add_s=$add_s verdicts_e_plain_s=$plain_s verdicts_e_store_s=$store_s verdicts_ratio=$ratio verdicts_identical=$same"
[ "$same" = yes ]
