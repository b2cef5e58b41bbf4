#!/usr/bin/env bash
# Every benchmark in one run, one table at the end.
#
#   bash bench/run-all.sh [BIN_DIR]        (make bench runs it on build/bin)
#
# Environment: SIZE_MIB (pass-through and scan input, default 1024),
# CORPUS_MIB (encode/decode corpus, default 256), DATABASE_FILES (scan, 10000),
# CORPORA (the pipeline corpora, default "game frames"; cached, see
# corpus.sh), REPLAY_CORPUS (the replay benchmark's, default pyframes),
# SOAK_MIB (the soak, default 20480).
set -euo pipefail
Here=$(cd "$(dirname "$0")" && pwd)
source "$Here/common.sh"
BenchSetup "${1:-build/bin}"
BenchWork
Log=$Work/log
run() { echo "== $1"; shift; "$@" | tee -a "$Log"; echo; }
run "pass-through" bash "$Here/passthrough.sh" "$Bin" "${SIZE_MIB:-1024}"
run "signature search" bash "$Here/scan.sh" "$Bin" "${SIZE_MIB:-1024}" "${DATABASE_FILES:-10000}"
run "recompression on the pool" bash "$Here/recompress.sh" "$Bin"
run "sub-blocks as pieces, one processor" bash "$Here/pieces.sh" "$Bin"
run "one long chunk of zeros" bash "$Here/zero-chunk.sh" "$Bin"
run "encode and decode against the ideal" bash "$Here/encode-decode.sh" "$Bin" "${CORPUS_MIB:-256}"
# shellcheck disable=SC2086  # CORPORA is a list of names
run "pipelines against the row pool" bash "$Here/pipeline.sh" "$Bin" ${CORPORA:-game frames}
run "linked fast frames against the replay pool" bash "$Here/replay.sh" "$Bin" "${REPLAY_CORPUS:-pyframes}"
run "zeridez-db add" bash "$Here/db-add.sh" "$Bin" "${SIZE_MIB:-1024}"
run "zeridez-db add, shared starts" bash "$Here/db-shared.sh" "$Bin"
run "the verdict store" bash "$Here/verdicts.sh" "$Bin" frames
run "soak" bash "$Here/soak.sh" "$Bin" "${SOAK_MIB:-20480}"

# The last key=value line of each benchmark, as one table.
echo "== summary ($(nproc) processors, $(uname -m))"
grep -E '^[a-z_0-9]+=' "$Log" | tr ' ' '\n' | awk -F= 'NF == 2 { printf "%-28s %s\n", $1, $2 }'
