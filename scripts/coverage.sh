#!/usr/bin/env bash
# Line and branch coverage of src/ by the tests and the fuzz corpora, with
# clang's source-based coverage: builds build-coverage (-DZERIDEZ_COVERAGE=ON),
# runs every test, replays each fuzz target of tests/fuzz/targets.txt on its
# seeds (made and kept in the tree), its regressions and any corpus folder
# named in FUZZ_CORPORA (TARGET=DIR,...), then prints the per-file table and
# the totals, and writes an HTML report whose lines show what no test
# reaches.  A test that fails, a replay that fails or a folder that is not
# there fails the script: the figures stand for a suite that passed.  Not
# part of `make test`.
#
#   bash scripts/coverage.sh [BUILD_DIR]      (make coverage)
#
# CMAKE and CTEST name the tools (default cmake and ctest).
set -euo pipefail
Root=$(cd "$(dirname "$0")/.." && pwd)
Build=${1:-$Root/build-coverage}
Jobs=${JOBS:-$(nproc)}
Profiles="$Build/profiles"
Cmake=${CMAKE:-cmake}
Ctest=${CTEST:-ctest}
source "$Root/tests/fuzz/targets.sh"
FuzzReadTargets
declare -A Extra=()
IFS=, read -r -a Named <<< "${FUZZ_CORPORA:-}"
for Pair in "${Named[@]}"; do
  FuzzCheckTargets "${Pair%%=*}"
  [[ -d ${Pair#*=} ]] || { echo "coverage: no corpus folder ${Pair#*=}" >&2; exit 1; }
  Extra[${Pair%%=*}]+=" ${Pair#*=}"
done

CXX=clang++ "$Cmake" -S "$Root" -B "$Build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZERIDEZ_COVERAGE=ON > /dev/null
"$Cmake" --build "$Build" -j "$Jobs" > /dev/null
rm -rf "$Profiles" && mkdir -p "$Profiles"
# %m merges the counts of one binary's processes online, in a few files.
export LLVM_PROFILE_FILE="$Profiles/%4m.profraw"

Status=0
"$Ctest" --test-dir "$Build" -j "$Jobs" > "$Build/ctest.log" 2>&1 || Status=$?
grep -E "tests passed|\(Failed\)|\(Timeout\)|\*\*\*" "$Build/ctest.log" || true
if ((Status)); then
  echo "coverage: the tests failed (exit $Status; $Build/ctest.log)" >&2
  exit 1
fi

Seeds="$Build/fuzz-seeds"
rm -rf "$Seeds"
"$Build/bin/fuzz_make_seeds" "$Seeds"
for Target in "${FuzzTargets[@]}"; do
  FuzzSeeds "$Target" "$Seeds"
  Regressions=$(FuzzRegressions "$Target")
  # shellcheck disable=SC2206  # folders named without spaces in FUZZ_CORPORA
  Corpora=("${FuzzFolders[@]}" "$Regressions" ${Extra[$Target]:-})
  Replayed=$("$Build/bin/fuzz_$Target" "${Corpora[@]}")
  echo "fuzz_$Target: $Replayed"
done

llvm-profdata merge -sparse "$Profiles"/*.profraw -o "$Build/coverage.profdata"
# The first program is named alone, the others with -object.
Objects=("$Build/bin/zeridez")
for Binary in "$Build"/bin/zeridez-db "$Build"/bin/test_* "$Build"/bin/fuzz_*; do
  Objects+=(-object "$Binary")
done
Sources=("$Root/src")
# Functions of one name in several test and fuzz programs (their mains, the
# fuzz entry points) draw a warning of mismatched data; src/ has none of them.
llvm-cov report -instr-profile="$Build/coverage.profdata" "${Objects[@]}" -show-region-summary=false -use-color=false \
  -show-instantiation-summary=false "${Sources[@]}" 2> >(grep -v "mismatched data" >&2) > "$Build/coverage.txt"
sed "s|$Root/||" "$Build/coverage.txt"
llvm-cov show -instr-profile="$Build/coverage.profdata" "${Objects[@]}" -format=html -use-color=false -show-branches=count \
  -output-dir="$Build/coverage-html" "${Sources[@]}" 2> >(grep -v "mismatched data" >&2)
awk '/^TOTAL/ { printf "coverage_lines=%s coverage_branches=%s functions=%s\n", $(NF-3), $NF, $(NF-6) }' \
  "$Build/coverage.txt"
echo "report: $Build/coverage-html/index.html"
