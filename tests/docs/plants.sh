#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# plants.sh SOURCE_DIR VERSION MANDOC CMAKE: check_docs.sh fails on each gap it
# is there to catch. A copy of the tree gets one of each planted (the table
# below: what is planted, and the words of the failure that must name it), and
# check_docs.sh must end with status 1 and report every one.
set -uo pipefail
src=$1 version=$2 mandoc=$3 cmake=$4
cd "$src" || exit 1
# shellcheck source=tests/common/testlib.sh
. tests/common/testlib.sh

# Without mandoc: a failure in CI, a skip elsewhere.
scripts/packages missing mandoc || exit $?

copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
# The tracked files, or without git every file but the build's.
if files=$(git ls-files -z 2> /dev/null | tr '\0' '\n') && [ -n "$files" ]; then
  tr '\n' '\0' <<<"$files" | xargs -0 cp --parents -t "$copy"
else
  find . -path ./build -prune -o -path ./.git -prune -o -type f -print0 | xargs -0 cp --parents -t "$copy"
fi || { fail "cannot copy the tree"; finish; exit; }

plants=(
  "a preset of the wrong kind|README.md|\n    cmake --preset board\n|but board is no configure preset"
  "a build preset that is none|HACKING.md|\n    cmake --build --preset packages\n|but packages is no build preset"
  "a variable read only by a comment|HACKING.md|\nPLANTED_KNOB=1 scripts/test\n|sets PLANTED_KNOB, which nothing in the tree reads"
  "a link to a missing anchor|README.md|\nSee [CI](HACKING.md#no-such-heading).\n|has no heading of anchor #no-such-heading"
  "the version after _|tests/board/README.md|\n    glimmerbox_${version}-1_armhf.deb\n|tests/board/README.md types the version"
  "the version in a manual page|man/keyjolt.1.in|.PP\nThis is version ${version}.\n|man/keyjolt.1.in types the version"
  "a path that is not in the tree|README.md|\n    man -l man/glimmerbox.1\n|names man/glimmerbox.1, which is not in the tree"
  "a message of capture/ that DIAGNOSTICS lacks|capture/frame_reader.cpp|\nvoid planted() { std::fputs(\"planted capture message\\\\n\", stderr); }\n|prints \"planted capture message\", which the page's DIAGNOSTICS lacks"
  "a message of injector/ that DIAGNOSTICS lacks|injector/ev.cpp|\nvoid planted() { warnx(\"planted injector message\"); }\n|prints \"planted injector message\", which the page's DIAGNOSTICS lacks"
  "a template not named .in|man/planted.1|.TH PLANTED 1 2026-01-01 \"planted @PROJECT_VERSION@\"\n|man/planted.1 has @NAME@ placeholders"
)
# This script names every plant, the variable among them: its copy stays, empty,
# so that the check finds the variable read nowhere but in a comment.
: > "$copy/tests/docs/plants.sh"
# The comment that mentions the variable, where code would read it.
echo '# PLANTED_KNOB=1 is mentioned here and read nowhere' >> "$copy/scripts/test"
for plant in "${plants[@]}"; do
  IFS='|' read -r _ file text _ <<<"$plant"
  # shellcheck disable=SC2059 # the table's text holds printf's escapes
  printf "$text" >> "$copy/$file"
done

# No git in the copy: check_docs.sh reads every file of it.
out=$(GIT_DIR="$copy/.no-git" "$copy/tests/docs/check_docs.sh" "$copy" "$version" "$mandoc" "$cmake" 2>&1)
rc=$?
[ "$rc" = 1 ] || fail "check_docs.sh ended with status $rc on the planted tree, not 1"
for plant in "${plants[@]}"; do
  IFS='|' read -r name _ _ expected <<<"$plant"
  if grep -q -F -- "$expected" <<<"$out"; then
    pass "$name fails the check"
  else
    fail "$name: check_docs.sh did not report \"$expected\""
  fi
done
[ "$failed" = 0 ] || { echo "check_docs.sh on the planted tree:"; sed 's/^/    /' <<<"$out"; }
finish
