# Sourced by the benchmarks: a private copy of zeridez in a work folder on
# /dev/shm, with its library link and an empty database, so that nothing
# installed beside the build takes part; the folder goes when the script ends.
#
#   source "$(dirname "$0")/common.sh" BIN_DIR
# sets Bin, Work and Zeridez.
Bin=$(cd "${1:-build/bin}" && pwd)
Work=$(mktemp -d /dev/shm/zeridez-bench-XXXXXX)
trap 'rm -rf "$Work"' EXIT
cp "$Bin/zeridez" "$Work/zeridez"
ln -s "$(readlink -f "$Bin/liblz4.so.1")" "$Work/liblz4.so.1"
mkdir "$Work/zelk_data"
Zeridez="$Work/zeridez"
