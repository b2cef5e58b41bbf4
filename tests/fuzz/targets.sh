# Sourced by the scripts that run the fuzz targets: reads the list of targets
# (targets.txt beside this file, or the list that ZERIDEZ_FUZZ_LIST names) and
# hands out each target's folders.  Kept seeds and regressions lie beside the
# list, so a list elsewhere (a test's stub targets) brings its own.  Any
# folder that the list names and that is not there stops the caller: a
# missing corpus is an error, never an empty run.
#
#   source tests/fuzz/targets.sh
#   FuzzReadTargets                      # sets FuzzTargets, FuzzHome
#   FuzzSeeds TARGET MADE_DIR            # sets FuzzFolders: the target's seeds
#   FuzzRegressions TARGET               # prints regressions/TARGET
#   FuzzCheckTargets NAME...             # fails on a name that is not listed
# shellcheck shell=bash

FuzzList=${ZERIDEZ_FUZZ_LIST:-$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/targets.txt}

# FuzzReadTargets: FuzzTargets, the names in the list's order; FuzzHome, the
# list's folder; the seeds of each name in FuzzSeedsOf.
FuzzReadTargets() {
  [[ -f $FuzzList ]] || { echo "fuzz: no list of targets at $FuzzList" >&2; return 1; }
  FuzzHome=$(cd "$(dirname "$FuzzList")" && pwd)
  FuzzTargets=()
  declare -gA FuzzSeedsOf=()
  local Name Source Libraries Seeds Extra
  while read -r Name Source Libraries Seeds Extra; do
    [[ -z $Name || $Name == \#* ]] && continue
    if [[ -z $Seeds || -n $Extra || -n ${FuzzSeedsOf[$Name]+set} ]]; then
      echo "fuzz: $FuzzList: a bad or repeated line for $Name" >&2
      return 1
    fi
    : "$Source" "$Libraries"  # the build's columns
    FuzzTargets+=("$Name")
    FuzzSeedsOf[$Name]=$Seeds
  done < "$FuzzList"
  ((${#FuzzTargets[@]})) || { echo "fuzz: $FuzzList lists no target" >&2; return 1; }
}

FuzzCheckTargets() {
  local Name
  for Name in "$@"; do
    [[ -n ${FuzzSeedsOf[$Name]+set} ]] || { echo "fuzz: no target $Name in $FuzzList" >&2; return 1; }
  done
}

# FuzzSeeds TARGET MADE_DIR: FuzzFolders, the seed folders of TARGET, where
# MADE_DIR holds what fuzz_make_seeds wrote.
FuzzSeeds() {
  FuzzCheckTargets "$1" || return 1
  local Seed Folder
  local -a Named
  IFS=, read -r -a Named <<< "${FuzzSeedsOf[$1]}"
  FuzzFolders=()
  for Seed in "${Named[@]}"; do
    if [[ $Seed == */* ]]; then Folder=$FuzzHome/$Seed; else Folder=$2/$Seed; fi
    [[ -d $Folder ]] || { echo "fuzz: fuzz_$1 has no seeds folder $Folder" >&2; return 1; }
    FuzzFolders+=("$Folder")
  done
}

FuzzRegressions() {
  local Folder=$FuzzHome/regressions/$1
  [[ -d $Folder ]] || { echo "fuzz: fuzz_$1 has no regressions folder $Folder" >&2; return 1; }
  echo "$Folder"
}
