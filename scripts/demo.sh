#!/usr/bin/env bash
# The whole job on sample data, as a user does it: files of this machine
# packed as LZ4 frames at level 12 and as sub-block chunks, zeridez-db add
# builds the stream database from that file alone, zeridez e | xz packs it,
# zeridez d unpacks it, the round trip is checked, the sizes compared,
# zeridez-db stat shows what the container holds, and zeridez-db pack gives
# the same container in one command.  Then the same files as a
# tar packed by the lz4 tool at several settings (-1, its default, -9, -12,
# --fast=3, -9 -BD), each with a database of its own: what add keeps, and the
# xz of the input against the xz of the container.
#
#   bash scripts/demo.sh [BIN_DIR]     (make demo runs it on build/bin)
set -euo pipefail
Bin=$(cd "${1:-build/bin}" && pwd)
Work=$(mktemp -d "${TMPDIR:-/tmp}/zeridez-demo-XXXXXX")
trap 'rm -rf "$Work"' EXIT
Begin=$(date +%s.%N)

# Installed as make install does it: both programs, the library link and the
# database together; zeridez-db finds the database beside zeridez.
cp "$Bin/zeridez" "$Bin/zeridez-db" "$Work/"
ln -s "$(readlink -f "$Bin/liblz4.so.1")" "$Work/liblz4.so.1"
mkdir "$Work/zelk_data"

# Sample files: headers and licences (text) and a few large programs, about
# 32 MiB in all.
mapfile -t Files < <( { find /usr/include /usr/share/common-licenses -type f -size +24k ! -name '*.gz' 2>/dev/null | sort | awk 'NR <= 300';
                        find /usr/bin -maxdepth 1 -type f -size +2M 2>/dev/null | sort | awk 'NR <= 3'; } )
echo "\$ sample_pack sample.bin <${#Files[@]} files>"
"$Bin/sample_pack" "$Work/sample.bin" "${Files[@]}"

run() { echo "\$ $*"; "$@"; }
cd "$Work"
run ./zeridez-db add sample.bin
echo "\$ ./zeridez-db list | tail -n 1"
./zeridez-db list | tail -n 1
start=$(date +%s.%N)
echo "\$ ./zeridez e < sample.bin | xz -6 -T0 > sample.zrz.xz"
./zeridez e < sample.bin | xz -6 -T0 > sample.zrz.xz
mid=$(date +%s.%N)
echo "\$ xz -dc sample.zrz.xz | ./zeridez d > back.bin"
xz -dc sample.zrz.xz | ./zeridez d > back.bin
end=$(date +%s.%N)
run cmp sample.bin back.bin
xz -6 -T0 -c sample.bin > plain.xz
echo "\$ ./zeridez e < sample.bin | ./zeridez-db stat"
./zeridez e < sample.bin | ./zeridez-db stat
# pack builds a database of its own for the one file, so its container is
# the one e makes with the database add wrote.
echo "\$ ./zeridez-db pack sample.bin > packed.zrz; ./zeridez e < sample.bin | cmp - packed.zrz"
./zeridez-db pack sample.bin > packed.zrz
./zeridez e < sample.bin | cmp - packed.zrz

size() { stat -c %s "$1"; }
echo
printf '%-34s %14s\n' "input (LZ4 frames and chunks)" "$(size sample.bin)"
printf '%-34s %14s\n' "xz -6 of the input" "$(size plain.xz)"
printf '%-34s %14s   %.2f s\n' "zeridez e | xz -6" "$(size sample.zrz.xz)" "$(awk "BEGIN{print $mid - $start}")"
printf '%-34s %14s   %.2f s\n' "xz -d | zeridez d: identical" "$(size back.bin)" "$(awk "BEGIN{print $end - $mid}")"

# The lz4 tool's settings, each with a database of its own.
if command -v lz4 > /dev/null; then
  tar -cf sample.tar "${Files[@]}" 2>/dev/null
  mv zelk_data zelk_data.sample
  echo
  printf '%-14s %14s %12s %14s %14s\n' "lz4 setting" "input" "kept" "xz -6 input" "xz -6 cont."
  for Setting in -1 -9 -12 --fast=3 "-9 -BD"; do
    mkdir zelk_data
    # shellcheck disable=SC2086
    lz4 -q -f $Setting sample.tar sample.lz4
    Kept=$(./zeridez-db add sample.lz4 2>&1 | head -n 1 | sed -E 's/.* ([0-9]+) chunks, ([0-9]+) kept.*/\2 of \1/')
    ./zeridez e < sample.lz4 > sample.zrz
    ./zeridez d < sample.zrz | cmp - sample.lz4
    printf '%-14s %14s %12s %14s %14s\n' "$Setting" "$(size sample.lz4)" "$Kept" "$(xz -6 -T0 -c sample.lz4 | wc -c)" \
      "$(xz -6 -T0 -c sample.zrz | wc -c)"
    rm -rf zelk_data
  done
  mv zelk_data.sample zelk_data
else
  echo
  echo "demo: no lz4 tool (scripts/deps.sh installs it): the table of the lz4 tool's settings is skipped"
fi
echo "round trip verified: d(e(x)) == x; demo took $(awk "BEGIN{printf \"%.1f\", $(date +%s.%N) - $Begin}") s"
