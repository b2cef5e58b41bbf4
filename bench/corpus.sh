#!/usr/bin/env bash
# Builds a benchmark corpus if it is not in the cache yet, and prints its
# folder: input (the corpus), zelk_data/ (its stream database), files.txt
# (the files it was made from) and corpus.txt (what its maker made).
#
#   bash bench/corpus.sh [BIN_DIR] NAME
#
# NAME is game or frames (at least 600 MB; see bench_make_corpus.cpp), or
# game-sample or frames-sample (60 MiB of the same kind); or pyframes (256 MiB
# of plain bytes) or pyframes-sample (32 MiB): the files packed by python3-lz4
# with the frame API's defaults, in one call, streamed in small updates and
# with both checksums, in turn (see make_pyframes.py).  A pyframes corpus has
# no zelk_data/: its database is what the zeridez-db under test adds, so the
# benchmark that uses it runs add itself.  The cache is
# $ZERIDEZ_BENCH_CACHE (default ~/.cache/zeridez-bench); a corpus is built
# once, from this machine's files under /usr/bin, /usr/lib and /usr/share
# larger than 64 KiB, in byte order of their paths, leaving out files that are
# compressed already; delete its folder to build it again.  Building takes a
# minute or two on 8 threads at low priority (a pyframes corpus a few seconds,
# by the system's /usr/bin/python3, whose modules python3-lz4 joins).
set -euo pipefail
source "$(dirname "$0")/common.sh"
BenchSetup "${1:-build/bin}"
Name=${2:?usage: corpus.sh [BIN_DIR] game|frames|pyframes|game-sample|frames-sample|pyframes-sample}
case "$Name" in
  game | frames) Kind=$Name; Bytes=640000000 ;;
  game-sample | frames-sample) Kind=${Name%-sample}; Bytes=$((60 * 1048576)) ;;
  pyframes) Kind=$Name; Bytes=$((256 * 1048576)) ;;
  pyframes-sample) Kind=pyframes; Bytes=$((32 * 1048576)) ;;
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
  if [ "$Kind" = pyframes ]; then
    rmdir "$Tmp/zelk_data"
    nice -n 19 /usr/bin/python3 "$(dirname "$0")/make_pyframes.py" "$Bytes" "$Tmp/input" < "$Tmp/files.txt" > "$Tmp/corpus.txt.part"
  else
    nice -n 19 "$Bin/bench_make_corpus" "$Kind" "$Bytes" "$Tmp/input" "$Tmp/zelk_data" 8 < "$Tmp/files.txt" > "$Tmp/corpus.txt.part"
  fi
  mv "$Tmp/corpus.txt.part" "$Tmp/corpus.txt"
  rm -rf "$Dir" && mv "$Tmp" "$Dir"
fi
echo "$Dir"
