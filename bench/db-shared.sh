#!/usr/bin/env bash
# zeridez-db add on many small `.lz4` files that begin alike: how many of
# their streams the encoder keeps, one file at a time and all of them in one
# input with their copies.
#
#   bash bench/db-shared.sh [BIN_DIR] [COPYRIGHTS] [OTHERS] [LZ4_LEVEL]
#
# The fixture set: COPYRIGHTS (default 255) of this machine's
# /usr/share/doc/*/copyright files, each packed by the lz4 tool (at
# LZ4_LEVEL, default its own default, 1) as DIR/<package>/copyright.lz4, and
# OTHERS (default 245) headers from /usr/include packed the same way.  Many
# copyright files begin with the same text, or are the same file, so their
# streams share signatures.  One `add` of all of them builds the database;
# then every file goes through `zeridez e` alone, and the concatenation of
# all of them once (copies included), each checked with `zeridez d` and cmp;
# the concatenation again with a database made by `add --repeat`.
set -euo pipefail
source "$(dirname "$0")/common.sh"
BenchStart "${1:-build/bin}"
Copyrights=${2:-255}
Others=${3:-245}
Level=${4:-1}
command -v lz4 > /dev/null || { echo "db-shared.sh: no lz4 tool (scripts/deps.sh installs it)" >&2; exit 1; }
Files="$Work/files"
mkdir -p "$Files/include"

find /usr/share/doc -mindepth 2 -maxdepth 2 -name copyright -type f -size +1k 2>/dev/null | sort |
  awk -v N="$Copyrights" 'NR <= N' | while read -r Path; do
    Package=$(basename "$(dirname "$Path")")
    mkdir -p "$Files/$Package"
    lz4 -q -"$Level" "$Path" "$Files/$Package/copyright.lz4"
  done
find /usr/include -maxdepth 2 -type f -name '*.h' -size +2k 2>/dev/null | sort | awk -v N="$Others" 'NR <= N' |
  while read -r Path; do
    lz4 -q -"$Level" "$Path" "$Files/include/$(echo "${Path#/usr/include/}" | tr / _).lz4"
  done
mapfile -t Inputs < <(find "$Files" -name '*.lz4' -type f | sort)

"$Db" add --db "$Work/zelk_data" "${Inputs[@]}" 2> "$Work/add.log"
db_files=$(find "$Work/zelk_data" -maxdepth 1 -name '*.zl[mx]' | wc -l)
# The add lines: "PATH: 1 stream (...), N chunks, K kept; ...".
chunks=$(awk '/ chunks, [0-9]+ kept/ { for (I = 1; I < NF; ++I) if ($(I + 1) == "chunks,") N += $I } END { print N + 0 }' "$Work/add.log")
given_way=$(awk '{ for (I = 1; I < NF; ++I) if ($(I + 1) ~ /^chunks?$/ && $(I + 2) == "left") N += $I } END { print N + 0 }' "$Work/add.log")
merged=$(awk '{ for (I = 1; I < NF; ++I) if ($(I + 1) ~ /^chunks?$/ && $(I + 2) == "merged") N += $I } END { print N + 0 }' "$Work/add.log")
shadowed=$("$Db" check --db "$Work/zelk_data" | grep -c '^same signature' || true)

rows_of() { "$Db" stat < "$1" | awk '$1 == "rows" && NF == 2 { print $2 }'; }

# One file at a time: rows kept against the file's chunks, and per distinct
# content whether every chunk of it was kept.
rows=0
declare -A Whole
for Input in "${Inputs[@]}"; do
  "$Zeridez" e < "$Input" > "$Work/one.zrz"
  "$Zeridez" d < "$Work/one.zrz" | cmp -s - "$Input" || { echo "round trip failed: $Input" >&2; exit 1; }
  Kept=$(rows_of "$Work/one.zrz")
  Own=$(awk -v P="$Input: " 'index($0, P) == 1 && !Done { for (I = 1; I < NF; ++I) if ($(I + 1) == "chunks,") print $I; Done = 1 }' "$Work/add.log")
  rows=$((rows + Kept))
  Sum=$(sha256sum < "$Input" | cut -c1-64)
  if [ "$Kept" -ge "${Own:-0}" ]; then Whole[$Sum]=${Whole[$Sum]:-1}; else Whole[$Sum]=0; fi
done
distinct=${#Whole[@]}
distinct_kept=0
for Sum in "${!Whole[@]}"; do distinct_kept=$((distinct_kept + Whole[$Sum])); done

# All of them in one input: every copy of a stream is met again.
cat "${Inputs[@]}" > "$Work/all"
"$Zeridez" e < "$Work/all" > "$Work/all.zrz"
"$Zeridez" d < "$Work/all.zrz" | cmp -s - "$Work/all" || { echo "round trip failed: all" >&2; exit 1; }
all_rows=$(rows_of "$Work/all.zrz")
# The same with every stream written to be used at every place it occurs.
rm -rf "$Work/zelk_data"
"$Db" add --db "$Work/zelk_data" --repeat "${Inputs[@]}" 2> /dev/null
"$Zeridez" e < "$Work/all" > "$Work/all.zrz"
"$Zeridez" d < "$Work/all.zrz" | cmp -s - "$Work/all" || { echo "round trip failed: all, --repeat" >&2; exit 1; }
repeat_rows=$(rows_of "$Work/all.zrz")

printf '%-50s %s\n' "input files (distinct contents)" "${#Inputs[@]} ($distinct)"
printf '%-50s %s\n' "database files" "$db_files"
printf '%-50s %s\n' "chunks left to a stream of the same signature" "$given_way"
printf '%-50s %s\n' "chunks merged with a stream of the same signature" "$merged"
printf '%-50s %s\n' "check: same signature" "$shadowed"
printf '%-50s %s of %s\n' "rows kept, file by file" "$rows" "$chunks"
printf '%-50s %s of %s\n' "distinct contents kept whole" "$distinct_kept" "$distinct"
printf '%-50s %s of %s\n' "rows kept, all files in one input" "$all_rows" "$chunks"
printf '%-50s %s of %s\n' "the same, database made with --repeat" "$repeat_rows" "$chunks"
BenchFigures "shared_db_files=$db_files" "shared_rows=$rows" "shared_chunks=$chunks" "shared_distinct=$distinct" \
  "shared_distinct_kept=$distinct_kept" "shared_all_rows=$all_rows" "shared_repeat_rows=$repeat_rows" \
  "shared_given_way=$given_way" "shared_merged=$merged" "shared_check_same=$shadowed"
