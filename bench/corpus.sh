#!/usr/bin/env bash
# Builds a benchmark corpus if it is not in the cache yet, and prints its
# folder: input (the corpus), zelk_data/ (its stream database), files.txt
# (the files it was made from) and corpus.txt (what bench_make_corpus made).
#
#   bash bench/corpus.sh [BIN_DIR] NAME
#
# NAME is game or frames (at least 600 MB; see bench_make_corpus.cpp), or
# game-sample or frames-sample (60 MiB of the same kind).  The cache is
# $ZERIDEZ_BENCH_CACHE (default ~/.cache/zeridez-bench); a corpus is built
# once, from this machine's files under /usr/bin, /usr/lib and /usr/share
# larger than 64 KiB, in byte order of their paths, leaving out files that are
# compressed already; delete its folder to build it again.  Building takes a
# minute or two on 8 threads at low priority.
set -euo pipefail
source "$(dirname "$0")/common.sh"
BenchSetup "${1:-build/bin}"
Name=${2:?usage: corpus.sh [BIN_DIR] game|frames|game-sample|frames-sample}
case "$Name" in
  game | frames) Kind=$Name; Bytes=640000000 ;;
  game-sample | frames-sample) Kind=${Name%-sample}; Bytes=$((60 * 1048576)) ;;
  *) echo "corpus.sh: unknown corpus $Name" >&2; exit 2 ;;
esac
BenchCache "$Name"
Dir=$BenchCacheDir
if [ ! -f "$Dir/corpus.txt" ]; then
  Tmp=$(dirname "$Dir")/.$Name.building
  rm -rf "$Tmp" && mkdir -p "$Tmp/zelk_data"
  find /usr/bin /usr/lib /usr/share -type f -size +64k 2>/dev/null | LC_ALL=C sort |
    grep -v -E '\.(gz|tgz|xz|txz|bz2|zst|lz4|lzma|lz|zip|jar|whl|png|jpg|jpeg|gif|webp|woff|woff2|ogg|mp3|mp4|deb|7z)$' \
    > "$Tmp/files.txt"
  echo "corpus.sh: building $Name in $Dir ..." >&2
  nice -n 19 "$Bin/bench_make_corpus" "$Kind" "$Bytes" "$Tmp/input" "$Tmp/zelk_data" 8 < "$Tmp/files.txt" > "$Tmp/corpus.txt.part"
  mv "$Tmp/corpus.txt.part" "$Tmp/corpus.txt"
  rm -rf "$Dir" && mv "$Tmp" "$Dir"
fi
echo "$Dir"
