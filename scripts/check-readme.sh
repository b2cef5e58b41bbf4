#!/usr/bin/env bash
# Runs the README's commands as a user would: every ```sh block that follows
# a line `<!-- checked -->`, in the README's order, as one script (a file one
# block makes is there for the next), in a scratch directory, with the build
# installed into a scratch PREFIX (as `make install` does) first on the
# PATH.  Each line is shown before it runs; the first command that fails,
# or a block that is marked but never closed, fails the check.
#
#   bash scripts/check-readme.sh [BUILD_DIR]      (make demo runs it on build)
set -euo pipefail
Root=$(cd "$(dirname "$0")/.." && pwd)
Build=$(cd "${1:-build}" && pwd)
Work=$(mktemp -d "${TMPDIR:-/tmp}/zeridez-readme-XXXXXX")
trap 'rm -rf "$Work"' EXIT
cmake --install "$Build" --prefix "$Work/prefix" > /dev/null

# The marked blocks, one after another.
awk '
  /^<!-- checked -->$/ { marked = 1; next }
  marked && /^```sh$/  { inside = 1; marked = 0; blocks++; next }
  inside && /^```$/    { inside = 0; next }
  inside               { print; next }
  { marked = 0 }
  END { if (inside) { print "check-readme: a checked block is not closed" > "/dev/stderr"; exit 1 }
        if (!blocks) { print "check-readme: no checked block" > "/dev/stderr"; exit 1 } }
' "$Root/README.md" > "$Work/commands.sh"

mkdir "$Work/user"
cd "$Work/user"
PATH="$Work/prefix/bin:$PATH" bash -v -e -u -o pipefail "$Work/commands.sh" 2>&1 |
  sed 's/^/  /' || { echo "check-readme: a command of README.md failed" >&2; exit 1; }
echo "check-readme: every checked command of README.md ran"
