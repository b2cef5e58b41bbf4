#!/usr/bin/env bash
# The lz4 tool's own output at the settings people use, end to end: a tar of
# real files packed with lz4 -1 (its default level), -12 and -9 -BD, a legacy
# lz4 -l -9 image (kernels, initramfs), and a squashfs image made without
# -Xhc.  For each: zeridez-db add (its time and the kept count from its
# report), zeridez e and d (times, the round trip checked with cmp), and the
# xz -6 of the input against the xz -6 of the container.  Prints a table and
# a last line of key=value figures.
#
#   bash bench/lz4-levels.sh [BIN_DIR] [MiB]
#
# The tar is MiB MiB (default 128) of this machine's files under /usr/lib,
# in byte order of their paths, leaving out compressed ones; it and its
# packed copies are cached in $ZERIDEZ_BENCH_CACHE (default
# ~/.cache/zeridez-bench) under lz4-levels-MiB; delete the folder to make
# them again.
# shellcheck disable=SC2154  # NAME_s and NAME_kib are set by BenchMeasure (common.sh)
set -euo pipefail
source "$(dirname "$0")/common.sh"
BenchStart "${1:-build/bin}"
MiB=${2:-128}
command -v lz4 > /dev/null || { echo "lz4-levels.sh: no lz4 tool (scripts/deps.sh installs it)" >&2; exit 1; }
BenchCache "lz4-levels-$MiB"
Cache=$BenchCacheDir
mkdir -p "$Cache"
if [ ! -f "$Cache/done" ]; then
  echo "lz4-levels.sh: packing $MiB MiB of files into $Cache ..." >&2
  # awk stops the pipe once it has enough.
  set +o pipefail
  find /usr/lib -type f -size +16k 2>/dev/null | LC_ALL=C sort |
    grep -v -E '\.(gz|tgz|xz|txz|bz2|zst|lz4|lzma|lz|zip|jar|whl|png|jpg|jpeg|gif|webp|woff|woff2|ogg|mp3|mp4|deb|7z)$' |
    awk -v limit=$((MiB * 1048576)) '{ cmd = "stat -c %s \"" $0 "\""; cmd | getline s; close(cmd); if (t + s > limit) exit; t += s; print }' \
    > "$Cache/files.txt"
  set -o pipefail
  tar -cf "$Cache/input.tar" -T "$Cache/files.txt" 2>/dev/null
  lz4 -q -1 -f "$Cache/input.tar" "$Cache/lz4-1.lz4"
  lz4 -q -12 -f "$Cache/input.tar" "$Cache/lz4-12.lz4"
  lz4 -q -9 -BD -f "$Cache/input.tar" "$Cache/lz4-9-BD.lz4"
  lz4 -q -l -9 -f "$Cache/input.tar" "$Cache/lz4-l-9.lz4"
  rm -rf "$Cache/tree" && mkdir "$Cache/tree"
  tar -xf "$Cache/input.tar" -C "$Cache/tree"
  mksquashfs "$Cache/tree" "$Cache/squashfs-lz4.img" -comp lz4 -noappend -quiet -no-progress >/dev/null
  rm -rf "$Cache/tree"
  touch "$Cache/done"
fi

printf '%-22s %11s %9s %13s %13s %7s %8s %7s %7s\n' input bytes kept "xz of input" "xz of cont." change "add s" "e s" "d s"
Figures=()
for Name in lz4-1.lz4 lz4-12.lz4 lz4-9-BD.lz4 lz4-l-9.lz4 squashfs-lz4.img; do
  In=$Cache/$Name
  rm -rf "$Work/zelk_data" && mkdir "$Work/zelk_data"
  BenchBestOf 1 add sh -c "exec '$Db' add '$In' > /dev/null 2> '$Work/add.log'"
  BenchBestOf 1 enc sh -c "exec '$Zeridez' e < '$In' > '$Work/container'"
  BenchBestOf 1 dec sh -c "'$Zeridez' d < '$Work/container' | cmp - '$In'"
  Kept=$(head -n 1 "$Work/add.log" | sed -E 's/.* ([0-9]+) chunks, ([0-9]+) kept.*/\2\/\1/')
  XzIn=$(xz -6 -T4 -c "$In" | wc -c)
  XzOut=$(xz -6 -T4 -c "$Work/container" | wc -c)
  printf '%-22s %11d %9s %13d %13d %6.1f%% %8s %7s %7s\n' "$Name" "$(stat -c %s "$In")" "$Kept" "$XzIn" "$XzOut" \
    "$(awk "BEGIN { print 100 * ($XzOut - $XzIn) / $XzIn }")" "$add_s" "$enc_s" "$dec_s"
  Key=$(tr 'A-Z-' 'a-z_' <<< "${Name%.*}")
  Figures+=("${Key}_kept=${Kept%/*}" "${Key}_chunks=${Kept#*/}" "${Key}_xz_input=$XzIn" "${Key}_xz_container=$XzOut"
            "${Key}_add_s=$add_s" "${Key}_encode_s=$enc_s" "${Key}_decode_s=$dec_s")
done
BenchFigures "${Figures[@]}"
