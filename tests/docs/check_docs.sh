#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check_docs.sh SOURCE_DIR VERSION MANDOC: what the documents name is there.
# In README.md, HACKING.md, tests/board/README.md and the manual pages (as
# mandoc renders them):
#   - every path in the source tree (a word beginning with one of its top
#     directories, or a relative link) exists; placeholders in capitals
#     (tests/board/guest/SUITE.sh) stand for any name;
#   - a named file that starts with "#!" has its run bit (but the guest's
#     scripts, which the emulated board runs);
#   - every absolute path is one of the board's or system's places below;
#   - every preset after --preset is in CMakePresets.json;
#   - every VARIABLE= the documents set is read somewhere in the tree;
#   - the Markdown documents type no version number: the version's one source
#     is CMakeLists.txt.
# Names in build/ are made by the build and not looked up.
set -uo pipefail
src=$1 version=$2 mandoc=$3
cd "$src" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

markdown=(README.md HACKING.md tests/board/README.md)
pages=(man/*.1)
# Places on the board, in the emulated board's guest or on the build machine,
# outside the source tree.
system_places='^/((dev|proc|sys|etc|run|var/run|var/cache/apt|tmp|boot|board|lib|usr/local|usr/share/doc|usr/share/man|usr/include/linux|usr/arm-linux-gnueabihf|usr/lib/modules|usr/bin)(/.*)?|usr)?$'
top_dirs='\.ci|bench|capture|cmake|completion|examples|injector|man|scripts|tests'

# Without mandoc: a failure in CI, a skip elsewhere.
scripts/packages missing mandoc || exit $?

# words FILE: the document's text, one word a line, with the surrounding
# punctuation of prose and Markdown taken off.
words() {
  case $1 in
    *.1) "$mandoc" -T ascii "$1" | sed 's/.\x08//g' ;;
    *) cat "$1" ;;
  esac | tr -s ' \t`"|,;()[]<>' '\n' | sed 's/^[*'\'']*//; s/[.:*'\'']*$//'
}

# exists PATH: PATH, or with its capitalised placeholders as wildcards.
exists() {
  [ -e "$1" ] && return 0
  local pattern
  pattern=$(sed -E 's/[A-Z][A-Z_]+/*/g' <<<"$1")
  compgen -G "$pattern" > /dev/null
}

check_repo_path() {
  local doc=$1 path=$2
  if ! exists "$path"; then
    fail "$doc names $path, which is not in the tree"
  # The guest's scripts run inside the emulated board, which sets their modes.
  elif [ -f "$path" ] && [ "$(head -c 2 "$path")" = '#!' ] && [ ! -x "$path" ] &&
    [[ $path != tests/board/guest/* ]]; then
    fail "$doc names $path, a script without its run bit"
  fi
}

presets=$(sed -n 's/.*"name": *"\([^"]*\)".*/\1/p' CMakePresets.json)
tree_files=$(git ls-files 2> /dev/null | grep -v -x -F -e README.md -e HACKING.md -e tests/board/README.md) ||
  tree_files=$(find . -path ./build -prune -o -path ./.git -prune -o -type f -print | sed 's|^\./||')

for doc in "${markdown[@]}" "${pages[@]}"; do
  [ -f "$doc" ] || { fail "$doc is missing"; continue; }
  while IFS= read -r word; do
    case $word in
      */*://* | http*:* ) ;;
      /*)
        [[ $word =~ $system_places ]] || fail "$doc names $word, which is not a place this check knows"
        ;;
    esac
    if [[ $word =~ ^(\./)?(($top_dirs)/[A-Za-z0-9_.+*/-]*) ]]; then
      check_repo_path "$doc" "${BASH_REMATCH[2]}"
    fi
  done < <(words "$doc" | grep -v '^$')

  # Presets named on command lines.
  for preset in $(grep -o -E -- '--preset[= ]+[A-Za-z0-9_-]+' "$doc" | sed -E 's/--preset[= ]+//'); do
    grep -q -x -F -- "$preset" <<<"$presets" || fail "$doc names preset $preset, which CMakePresets.json lacks"
  done
  # Variables set on command lines, read by some file of the tree.
  for variable in $(grep -o -E '(^|[^A-Za-z0-9_])(-D)?[A-Z][A-Z0-9_]{2,}=' "$doc" |
                    sed -E 's/^[^A-Z-]*//; s/^-D//; s/=$//' | sort -u); do
    # shellcheck disable=SC2086
    grep -q -w -- "$variable" $tree_files 2> /dev/null || fail "$doc sets $variable, which nothing in the tree reads"
  done
done

# Relative links in the Markdown documents, from the document's directory.
for doc in "${markdown[@]}"; do
  [ -f "$doc" ] || continue
  for target in $(grep -o -E '\]\([^)#]+' "$doc" | sed 's/^](//'); do
    case $target in *://*) continue ;; esac
    [ -e "$(dirname "$doc")/$target" ] || fail "$doc links to $target, which is not there"
  done
  if grep -n -F -w -- "$version" "$doc"; then
    fail "$doc types the version $version; the build fills it in from CMakeLists.txt"
  fi
done

if [ "$failures" = 0 ]; then
  echo "the documents' paths, scripts, presets and variables are all there"
fi
exit $((failures > 0))
