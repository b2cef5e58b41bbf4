#!/usr/bin/env bash
# Sub-block chunks compressed as independent pieces against one linked
# stream, on one processor: what a piece costs before its block (its state
# and its 64 KiB window) on real files and on zeros, and the time of long runs
# of zeros both ways (the linked stream's grows with the square of the run).
# Every piece is compared with the linked stream.  Prints two tables and a
# last line of key=value figures.  Options after BIN_DIR go to bench_pieces
# (-m MiB per real chunk, -n files, -z MiB[,MiB...] of zeros, or files).
#
#   bash bench/pieces.sh [BIN_DIR] [OPTIONS...]
#
# ONE_CPU picks the processor (default 0).  The 512 MiB run takes about two
# minutes, nearly all of it the linked stream.
set -euo pipefail
source "$(dirname "$0")/common.sh"
BenchSetup "${1:-build/bin}"
shift || true
exec taskset -c "${ONE_CPU:-0}" "$Bin/bench_pieces" "$@"
