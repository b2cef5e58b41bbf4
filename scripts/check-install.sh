#!/usr/bin/env bash
# An installed tree used by someone who cannot write it: installs BUILD_DIR
# into a temporary PREFIX (as `make install` does), then as the user nobody
# checks that the installed database is out of reach (add there fails), packs
# a file of nobody's own with zeridez-db pack, and unpacks it with the
# installed zeridez d; the round trip is compared with cmp, the container
# must keep something, and neither the installed database nor nobody's
# TMPDIR may hold anything afterwards.  Becoming nobody needs root: run by
# anyone else the check is skipped (exit status 77, which ctest reports as
# skipped) with the reason.
#
#   bash scripts/check-install.sh [BUILD_DIR]      (ctest: Install.PackAsNobody)
set -euo pipefail
Build=$(cd "${1:-build}" && pwd)
SkipStatus=77
if [[ $(id -u) -ne 0 ]]; then
  echo "check-install: skipped: becoming the user nobody needs root"
  exit $SkipStatus
fi
if ! Nobody=$(id -u nobody 2>/dev/null) || ! NoGroup=$(id -g nobody 2>/dev/null); then
  echo "check-install: skipped: this machine has no user nobody"
  exit $SkipStatus
fi
Work=$(mktemp -d "${TMPDIR:-/tmp}/zeridez-install-XXXXXX")
trap 'rm -rf "$Work"' EXIT
# mktemp's folder is root's alone; nobody must reach the tree below it.
chmod 755 "$Work"
Prefix=$Work/prefix
cmake --install "$Build" --prefix "$Prefix" > /dev/null
Database=$Prefix/lib/zeridez/zelk_data

# nobody's own things: a home with an LZ4 file in it, and a TMPDIR.
Home=$Work/home
mkdir -p "$Home/tmp"
# Frames at level 12 and sub-block chunks of a few of the machine's files.
mapfile -t Files < <(find /usr/include -maxdepth 1 -type f -size +24k | LC_ALL=C sort | head -n 12)
"$Build/bin/sample_pack" "$Home/data.bin" "${Files[@]}" > /dev/null
chown -R "$Nobody:$NoGroup" "$Home"

AsNobody() { setpriv --reuid="$Nobody" --regid="$NoGroup" --clear-groups env -i PATH=/usr/bin:/bin \
               HOME="$Home" TMPDIR="$Home/tmp" "$@"; }
fail() { echo "check-install: $*" >&2; exit 1; }

AsNobody test ! -w "$Database" || fail "nobody can write $Database; the check would prove nothing"
if AsNobody "$Prefix/bin/zeridez-db" add "$Home/data.bin" 2> "$Work/add.err"; then
  fail "add into the installed database succeeded as nobody"
fi
AsNobody sh -c "cd '$Home' && '$Prefix/bin/zeridez-db' pack data.bin > data.zrz 2> pack.err" ||
  fail "pack failed as nobody: $(cat "$Home/pack.err")"
AsNobody sh -c "cd '$Home' && '$Prefix/bin/zeridez' d < data.zrz > back.bin" || fail "zeridez d failed as nobody"
cmp "$Home/data.bin" "$Home/back.bin" || fail "the round trip differs"
Kept=$(sed -nE 's/.* ([0-9]+) kept.*/\1/p' "$Home/pack.err" | head -n 1)
[[ ${Kept:-0} -gt 0 ]] || fail "pack kept nothing: $(cat "$Home/pack.err")"
Rows=$("$Prefix/bin/zeridez-db" stat "$Home/data.zrz" | awk '$1 == "rows" && NF == 2 { print $2 }')
[[ $Rows == "$Kept" ]] || fail "the container holds $Rows rows, pack's summary says $Kept kept"
[[ -z $(ls -A "$Database") ]] || fail "the installed database is no longer empty"
[[ -z $(ls -A "$Home/tmp") ]] || fail "pack left $(ls -A "$Home/tmp") in TMPDIR"
echo "check-install: nobody packed $(stat -c %s "$Home/data.bin") bytes with $Kept chunks kept; round trip identical"
