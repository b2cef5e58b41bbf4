#!/usr/bin/env bash
# Level-12 recompression of sub-block chunks and plain blocks cut from this
# machine's binaries and documentation, on all processors through the worker
# pool against one thread, in the same run.  Prints a table and a last line of
# key=value figures.  Options after BIN_DIR go to bench_recompress (-c KIB,...
# chunk sizes, -r rows per processor, -p processors, or files and
# directories to cut the rows from).
#
#   bash bench/recompress.sh [BIN_DIR] [OPTIONS...]
set -euo pipefail
source "$(dirname "$0")/common.sh"
BenchSetup "${1:-build/bin}"
shift || true
exec "$Bin/bench_recompress" "$@"
