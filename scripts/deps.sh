#!/usr/bin/env bash
# The one list of Debian packages this project needs to build, test, fuzz,
# benchmark and run its demo.  Installs only what is missing: with apt-get when
# run as root, through sudo when there is one, and otherwise stops with the
# exact apt-get line to run.  Silent when everything is there, so every make
# target that builds can call it first; CI calls it too, so both share this list.
# A target that alone needs more names its group, which adds that group's
# packages to the list.
#
#   bash scripts/deps.sh [GROUP...]    (coverage: llvm-cov and llvm-profdata)
set -euo pipefail

Packages=(
  make cmake g++                   # the build
  libgtest-dev                     # the tests
  liblz4-dev liblz4-1 zlib1g-dev   # headers and libraries the program builds against
  libxxhash-dev                    # the container's checks
  clang clang-format               # the fuzz targets; the formatting check of make test
  shellcheck                       # the scripts' check of make test and make check
  xz-utils                         # demo and benchmarks compare xz sizes
  lz4                              # the lz4 tool: the settings tests, the demo's table, benchmarks
  util-linux coreutils             # flock, nproc, taskset, mktemp
  squashfs-tools                   # mksquashfs: the images that zeridez-db's squashfs tests read
  erofs-utils                      # mkfs.erofs: the images that zeridez-db's erofs tests read
  python3-lz4                      # the frame API's default frames of the benchmarks' pyframes corpus
)
declare -A Groups=(
  [coverage]="llvm"                # make coverage: llvm-profdata and llvm-cov for clang's coverage
)
for Group in "$@"; do
  [[ -n ${Groups[$Group]+set} ]] || { echo "deps: no group $Group" >&2; exit 2; }
  read -r -a More <<< "${Groups[$Group]}"
  Packages+=("${More[@]}")
done

Installed() {
  [[ $(dpkg-query -W -f='${db:Status-Status}' "$1" 2> /dev/null) == installed ]]
}

# The sanitizer runtime follows whatever clang Debian ships: the unversioned
# package where the release has one, else the one of the installed clang.
RuntimePackage() {
  local Versioned=""
  command -v clang > /dev/null && Versioned="libclang-rt-$(clang -dumpversion | cut -d. -f1)-dev"
  if Installed libclang-rt-dev || [[ -z $Versioned ]] || apt-cache show libclang-rt-dev > /dev/null 2>&1; then
    echo libclang-rt-dev
  else
    echo "$Versioned"
  fi
}

# Fills Missing with what is not installed; true when that is anything.
Missing() {
  local Wanted=("${Packages[@]}" "$(RuntimePackage)") Status Name
  local -A Have=()
  while read -r Status Name; do
    [[ $Status == installed ]] && Have[$Name]=1
  done < <(dpkg-query -W -f='${db:Status-Status} ${Package}\n' "${Wanted[@]}" 2> /dev/null || true)
  Missing=()
  for Name in "${Wanted[@]}"; do
    [[ -n ${Have[$Name]+set} ]] || Missing+=("$Name")
  done
  ((${#Missing[@]} > 0))
}

Missing || exit 0

export DEBIAN_FRONTEND=noninteractive
if ((EUID == 0)); then
  Apt=(apt-get)
elif command -v sudo > /dev/null; then
  Apt=(sudo DEBIAN_FRONTEND=noninteractive apt-get)
else
  echo "deps: packages missing; as root, run: apt-get update && apt-get install -y --no-install-recommends ${Missing[*]}" >&2
  exit 1
fi
echo "deps: installing ${Missing[*]}" >&2
"${Apt[@]}" update -qq < /dev/null
"${Apt[@]}" install -y -qq --no-install-recommends "${Missing[@]}" < /dev/null > /dev/null
# Before the first update (or before clang) the runtime's name may have been a
# guess; once more with what apt knows now.
if Missing; then
  "${Apt[@]}" install -y -qq --no-install-recommends "${Missing[@]}" < /dev/null > /dev/null
fi
