#!/usr/bin/env bash
# Runs the README's commands as a user would: every ```sh block that follows
# a line `<!-- checked -->`, in the README's order, as one script (a file one
# block makes is there for the next), in a scratch directory, with the build
# installed into a scratch PREFIX (as `make install` does) first on the
# PATH.  Each line is shown before it runs; the first command that fails,
# or a block that is marked but never closed, fails the check.  Every line
# of a ``` block that follows a line `<!-- output -->` must be a whole line
# of what the commands print, so the README shows no output they do not give.
#
#   bash scripts/check-readme.sh [BUILD_DIR]      (make demo runs it on build)
set -euo pipefail
Root=$(cd "$(dirname "$0")/.." && pwd)
Build=$(cd "${1:-build}" && pwd)
Work=$(mktemp -d "${TMPDIR:-/tmp}/zeridez-readme-XXXXXX")
trap 'rm -rf "$Work"' EXIT
cmake --install "$Build" --prefix "$Work/prefix" > /dev/null

# The marked blocks, one after another: commands to run, and output to find.
awk -v Expected="$Work/expected.txt" '
  /^<!-- checked -->$/     { marked = "run"; next }
  /^<!-- output -->$/      { marked = "output"; next }
  marked && /^```(sh)?$/   { inside = marked; marked = ""; if (inside == "run") blocks++; next }
  inside && /^```$/        { inside = ""; next }
  inside == "run"          { print; next }
  inside == "output"       { print > Expected; next }
  { marked = "" }
  END { if (inside) { print "check-readme: a marked block is not closed" > "/dev/stderr"; exit 1 }
        if (!blocks) { print "check-readme: no checked block" > "/dev/stderr"; exit 1 } }
' "$Root/README.md" > "$Work/commands.sh"
touch "$Work/expected.txt"

mkdir "$Work/user"
cd "$Work/user"
PATH="$Work/prefix/bin:$PATH" bash -v -e -u -o pipefail "$Work/commands.sh" 2>&1 | tee "$Work/output.txt" |
  sed 's/^/  /' || { echo "check-readme: a command of README.md failed" >&2; exit 1; }
while IFS= read -r Line; do
  grep -qxF -- "$Line" "$Work/output.txt" || { echo "check-readme: README.md shows output no command gave: $Line" >&2; exit 1; }
done < "$Work/expected.txt"
echo "check-readme: every checked command of README.md ran, and gave the output it shows"
