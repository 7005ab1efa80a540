#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check_docs.sh SOURCE_DIR VERSION MANDOC CMAKE: what the documents name is
# there. In README.md, HACKING.md, tests/board/README.md and the manual pages'
# sources (man/*.1.in, as mandoc renders them):
#   - every path in the source tree (a word beginning with one of its top
#     directories, or a relative link) exists; placeholders in capitals
#     (tests/board/guest/SUITE.sh) stand for any name;
#   - a named file that starts with "#!" has its run bit (but the guest's
#     scripts, which the emulated board runs);
#   - every absolute path is one of the board's or system's places below;
#   - every preset after --preset is in CMakePresets.json, and one of the kind
#     that its command takes (cmake: configure, cmake --build: build,
#     cmake --workflow: workflow, ctest: test);
#   - every VARIABLE= the documents set is read somewhere in the tree's code
#     (its comments and the documents do not count);
#   - every link of a Markdown document leads to a file, and its #anchor to a
#     heading of that document;
#   - no document types the version number (also not in a file name such as
#     glimmerbox_1.0.0-1_armhf.deb): its one source is CMakeLists.txt;
#   - every message that capture/ and injector/ print is in DIAGNOSTICS of
#     their tool's manual page (tests/docs/diagnostics.pl);
#   - a file of the tree with @NAME@ placeholders for the build to fill in is
#     named TEMPLATE.in (man -l on a manual page shows its placeholders).
# Names in build/ are made by the build and not looked up.
set -uo pipefail
src=$1 version=$2 mandoc=$3 cmake=$4
cd "$src" || exit 1
. tests/common/testlib.sh

markdown=(README.md HACKING.md tests/board/README.md)
pages=(man/*.1.in)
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
    *.1.in) "$mandoc" -T ascii "$1" | sed 's/.\x08//g' ;;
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

# "KIND NAME" a line, as CMake reads CMakePresets.json (hidden presets left out).
presets=$("$cmake" --list-presets=all | awk '/^Available .* presets:$/ { kind = $2 } /^  "/ { print kind, $1 }' |
          tr -d '"')
[ -n "$presets" ] || fail "cmake --list-presets lists no presets"
# The kind of preset a command line takes.
preset_kind() {
  case $1 in
    ctest*) echo test ;;
    cpack*) echo package ;;
    *--workflow*) echo workflow ;;
    *--build*) echo build ;;
    *) echo configure ;;
  esac
}

# The tree's code without its comments, where the documents' variables are
# looked up: C++ loses // and /* */ comments, everything else # ones.
tree_files=$(git ls-files 2> /dev/null) ||
  tree_files=$(find . -path ./build -prune -o -path ./.git -prune -o -type f -print | sed 's|^\./||')
code=$(mktemp)
trap 'rm -f "$code"' EXIT
for file in $tree_files; do
  case $file in
    *.md | man/* | LICENSE) ;;
    *.cpp | *.h) sed -E ':a; s:/\*([^*]|\*+[^*/])*\*+/::g; /\/\*/ { $!N; ba; }; s://.*$::' "$file" ;;
    *) grep -I -v -x '' "$file" | sed -E 's/(^|[[:space:]])#.*$//' ;;
  esac
done > "$code"

# Templates: the scripts and CMake code that fill them in are not templates.
for file in $tree_files; do
  case $file in *.in | *.sh | *.cmake | CMakeLists.txt | *.cpp | *.h) continue ;; esac
  [ -f "$file" ] && [ "$(head -c 2 "$file")" != '#!' ] && grep -q -I -E '@[A-Z][A-Z0-9_]+@' "$file" &&
    fail "$file has @NAME@ placeholders that the build fills in, but its name does not end in .in"
done

# anchors DOC: the anchors of DOC's headings, as Markdown renderers make them.
anchors() {
  sed -n 's/^#\{1,6\} //p' "$1" | tr '[:upper:]' '[:lower:]' | sed -E 's/[^a-z0-9 _-]//g; s/ /-/g'
}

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

  # Presets named on command lines: each one is there, and of the kind that
  # its command takes.
  for preset in $(grep -o -E -- '--preset[= ]+[A-Za-z0-9_-]+' "$doc" | sed -E 's/--preset[= ]+//'); do
    grep -q -E -- " $preset\$" <<<"$presets" || fail "$doc names preset $preset, which CMakePresets.json lacks"
  done
  while IFS= read -r command; do
    preset=${command##*[= ]} kind=$(preset_kind "$command")
    grep -q -E -- " $preset\$" <<<"$presets" && ! grep -q -x -F -- "$kind $preset" <<<"$presets" &&
      fail "$doc runs '$command', but $preset is no $kind preset"
  done < <(grep -o -E -- '(cmake|ctest|cpack)( +-[-A-Za-z0-9_=]+)* +--preset[= ]+[A-Za-z0-9_-]+' "$doc")
  # Variables set on command lines, read by the tree's code.
  for variable in $(grep -o -E '(^|[^A-Za-z0-9_])(-D)?[A-Z][A-Z0-9_]{2,}=' "$doc" |
                    sed -E 's/^[^A-Z-]*//; s/^-D//; s/=$//' | sort -u); do
    grep -q -w -- "$variable" "$code" || fail "$doc sets $variable, which nothing in the tree reads"
  done
  # The version as a number of its own: not a part of a longer one.
  if grep -n -E -- "(^|[^0-9.])${version//./\\.}(\$|[^0-9.]|\\.([^0-9]|\$))" "$doc"; then
    fail "$doc types the version $version; the build fills it in from CMakeLists.txt"
  fi
done

# Relative links in the Markdown documents, from the document's directory, and
# their anchors.
for doc in "${markdown[@]}"; do
  [ -f "$doc" ] || continue
  for link in $(grep -o -E '\]\([^) ]+\)' "$doc" | sed 's/^](//; s/)$//'); do
    case $link in *://*) continue ;; esac
    target=${link%%#*} linked=$doc
    if [ -n "$target" ]; then
      linked=$(dirname "$doc")/$target
      [ -e "$linked" ] || { fail "$doc links to $target, which is not there"; continue; }
    fi
    case $link in
      *#*) anchors "$linked" | grep -q -x -F -- "${link#*#}" ||
             fail "$doc links to $link, but $linked has no heading of anchor #${link#*#}" ;;
    esac
  done
done

# The messages of each tool's sources, in DIAGNOSTICS of its manual page.
for tool in capture:glimmerbox injector:keyjolt; do
  dir=${tool%:*} page=man/${tool#*:}.1.in
  section=$("$mandoc" -T ascii -O width=1000 "$page" | sed 's/.\x08//g' |
            awk '/^[A-Z]/ { on = $0 == "DIAGNOSTICS"; next } on')
  [ -n "$section" ] || { fail "$page has no DIAGNOSTICS"; continue; }
  while IFS= read -r line; do
    case $line in
      "checked "*) echo "$page: $line" ;;
      *) fail "$line ($page)" ;;
    esac
  done < <(perl tests/docs/diagnostics.pl <(echo "$section") "$dir"/*.cpp "$dir"/*.h)
done

[ "$failed" = 0 ] && pass "the documents' paths, scripts, presets and variables are all there"
finish
