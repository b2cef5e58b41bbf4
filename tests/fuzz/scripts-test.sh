#!/usr/bin/env bash
# The scripts that run the fuzz targets (run.sh, campaign.sh,
# bench/fuzz-rate.sh, scripts/coverage.sh), each on stub targets listed in a
# list of their own: a target that fails leaves every failing input (crash-,
# leak-, timeout-, oom-) in its regressions folder and fails the script; a
# seeds folder that is not there stops the script; a failing test suite
# fails the coverage run.  Run by ctest; prints what failed and exits 1.
#
#   bash tests/fuzz/scripts-test.sh
set -euo pipefail
Root=$(cd "$(dirname "$0")/../.." && pwd)
Work=$(mktemp -d "${TMPDIR:-/tmp}/zeridez-scripts-test-XXXXXX")
trap 'rm -rf "$Work"' EXIT
Failures=0
Fail() {
  echo "FAILED: $*" >&2
  Failures=$((Failures + 1))
}

# Stub programs in Work/bin, a list in Work/fuzz with its seeds and
# regressions.  A stub target checks that every folder it is given is there
# (as libFuzzer does), reports libFuzzer's final statistics, and, when its
# name says bad, leaves a crash and an oom input where -artifact_prefix says
# and exits as libFuzzer does after a crash.
mkdir -p "$Work/bin" "$Work/fuzz/seeds/kept" "$Work/fuzz/regressions/good" "$Work/fuzz/regressions/bad"
echo kept > "$Work/fuzz/seeds/kept/one"
cat > "$Work/bin/fuzz_make_seeds" << 'EOF'
#!/usr/bin/env bash
mkdir -p "$1/made" && echo made > "$1/made/one"
EOF
cat > "$Work/bin/fuzz_stub" << 'EOF'
#!/usr/bin/env bash
Prefix=./
for Argument in "$@"; do
  case $Argument in
    -artifact_prefix=*) Prefix=${Argument#*=} ;;
    -*) ;;
    *) [[ -d $Argument ]] || { echo "No such file or directory: $Argument; exiting"; exit 1; } ;;
  esac
done
echo "stat::number_of_executed_units: 5"
echo "stat::average_exec_per_sec:     100"
if [[ $0 == *bad ]]; then
  echo crash > "${Prefix}crash-1"
  echo oom > "${Prefix}oom-2"
  echo "==1==ERROR: AddressSanitizer: stub"
  exit 77
fi
EOF
chmod +x "$Work/bin/fuzz_make_seeds" "$Work/bin/fuzz_stub"
ln -s fuzz_stub "$Work/bin/fuzz_good"
ln -s fuzz_stub "$Work/bin/fuzz_bad"
List() {  # List LINE...: the stub list
  printf '%s\n' "# stub targets" "$@" > "$Work/fuzz/targets.txt"
}
export ZERIDEZ_FUZZ_LIST=$Work/fuzz/targets.txt

# Expect STATUS TEXT LOG CMD...: CMD exits with STATUS (any failure for 'fail')
# and its output holds TEXT.
Expect() {
  local Want=$1 Text=$2 Log=$Work/$3 Status=0
  shift 3
  "$@" > "$Log" 2>&1 || Status=$?
  if [[ $Want == fail ]]; then
    ((Status)) || Fail "$* exited 0"
  elif ((Status != Want)); then
    Fail "$* exited $Status, not $Want"
  fi
  grep -qF -- "$Text" "$Log" || { Fail "$*: no '$Text' in its output:"; sed 's/^/    /' "$Log" >&2; }
}
Kept() {  # Kept SCRIPT: the bad target's inputs are in its regressions
  local Name
  for Name in crash-1 oom-2; do
    [[ -f $Work/fuzz/regressions/bad/$Name ]] || Fail "$1 did not keep $Name"
  done
  rm -f "$Work/fuzz/regressions/bad/"*
}

List "good  Stub.cpp  -  made" "bad  Stub.cpp  -  made,seeds/kept" "after  Stub.cpp  -  made"
ln -s fuzz_stub "$Work/bin/fuzz_after"
mkdir -p "$Work/fuzz/regressions/after"
Expect 1 "fuzzing: failed: bad" run.log bash "$Root/tests/fuzz/run.sh" "$Work/bin" 1
grep -qF "== fuzz_after" "$Work/run.log" || Fail "run.sh stopped before the target after the failing one"
Kept run.sh
Expect 1 "inputs kept in regressions/bad" campaign.log bash "$Root/tests/fuzz/campaign.sh" "$Work/bin" 10 2
Kept campaign.sh
Expect fail "fuzz_bad of $Work/bin failed" rate.log env CPUS=0 bash "$Root/bench/fuzz-rate.sh" 1 "$Work/bin"
grep -qF "| failed |" "$Work/rate.log" || Fail "fuzz-rate.sh shows no failed rate"
Expect fail "no target nosuch" campaign-name.log bash "$Root/tests/fuzz/campaign.sh" "$Work/bin" 10 1 nosuch

List "good  Stub.cpp  -  made"
Expect 0 "fuzzing: all targets clean" clean.log bash "$Root/tests/fuzz/run.sh" "$Work/bin" 1
Expect 0 "good_exec_per_second_1=100" clean-rate.log env CPUS=0 bash "$Root/bench/fuzz-rate.sh" 1 "$Work/bin"

# A seeds folder, made or kept, that is not there.
for Seeds in gone seeds/gone; do
  List "good  Stub.cpp  -  made,$Seeds"
  Expect fail "has no seeds folder" "missing-${Seeds//\//-}.log" bash "$Root/tests/fuzz/run.sh" "$Work/bin" 1
done
List "good  Stub.cpp  -  made" "good  Stub.cpp  -  made"
Expect fail "a bad or repeated line for good" repeated.log bash "$Root/tests/fuzz/run.sh" "$Work/bin" 1

# The coverage run with a configure and build that do nothing and a test
# suite that fails.
printf '#!/bin/sh\nexit 0\n' > "$Work/bin/configure"
printf '#!/bin/sh\necho "1 tests failed"\nexit 8\n' > "$Work/bin/failing-ctest"
chmod +x "$Work/bin/configure" "$Work/bin/failing-ctest"
List "good  Stub.cpp  -  made"
Expect 1 "coverage: the tests failed" coverage.log env CMAKE="$Work/bin/configure" CTEST="$Work/bin/failing-ctest" \
  bash "$Root/scripts/coverage.sh" "$Work/coverage"

if ((Failures)); then
  echo "scripts-test: $Failures failures" >&2
  exit 1
fi
echo "scripts-test: all cases passed"
