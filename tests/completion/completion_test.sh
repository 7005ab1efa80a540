#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# completion_test.sh KEYJOLT_COMPLETION GLIMMERBOX_COMPLETION KEYJOLT_KEYCODES:
# sources both bash completions and checks what they offer for a few command
# lines, and that keyjolt's codes are exactly those keyjolt_keycodes lists from
# the program's key table. TOOL_LAUNCHER runs that program in a cross build.
set -uo pipefail
keyjolt_completion=$1 glimmerbox_completion=$2 keycodes_program=$3

. "$(dirname "$0")/../common/testlib.sh"
# shellcheck source=/dev/null
source "$keyjolt_completion" && source "$glimmerbox_completion" || { echo "FAIL: cannot source"; exit 1; }

# offers TYPE WORD...: what the completion offers for the command line WORD...
# (the last word the one being completed), one candidate a line. TYPE is
# bash's COMP_TYPE: 9 for Tab, 63 for the listing of a second Tab.
offers() {
  COMP_TYPE=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  local function
  function=$(complete -p "$1" | sed -n 's/.*-F \([^ ]*\).*/\1/p')
  "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  ((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}"
}

# offered EXPECTED TYPE WORD...: EXPECTED is the candidates, space-separated, in
# the order offered; with in_any_order=1 sorted (file names come in directory
# order, bash sorts them for display).
in_any_order=0
offered() {
  local expected=$1 got order=cat
  shift
  [ "$in_any_order" = 1 ] && order="env LC_ALL=C sort"
  got=$(offers "$@" | $order | tr '\n' ' ' | sed 's/ $//')
  if [ "$got" = "$expected" ]; then pass "${*:2}"
  else fail "${*:2}: offered \"$got\", expected \"$expected\""; fi
}

# keyjolt: the option, then codes; a second code only after a modifier.
offered "--keycode" 9 keyjolt -
offered "" 9 keyjolt h
offered "32 33 34 35 36 37 38 39" 9 keyjolt --keycode 3
offered "13" 9 keyjolt --keycode 13
offered "9 90 91 96 97 98 99" 9 keyjolt --keycode 9
offered "220 221 222 223" 9 keyjolt --keycode 22
offered "" 9 keyjolt --keycode 108
offered "" 9 keyjolt --keycode 224
offered "65 66 67 68 69" 9 keyjolt --keycode 17 6
offered "40 44 45 46 48 49" 9 keyjolt --keycode 16 4
offered "18 186 187 188 189" 9 keyjolt --keycode 18 18
offered "" 9 keyjolt --keycode 13 6
offered "" 9 keyjolt --keycode 65 6
offered "" 9 keyjolt --keycode 17 65 6
offered "" 9 keyjolt ab 6
# The listing shows each code with its key's name; a single match stays bare.
offered "32  KEY_SPACE 33  KEY_PAGEUP 34  KEY_PAGEDOWN 35  KEY_END 36  KEY_HOME 37  KEY_LEFT 38  KEY_UP 39  KEY_RIGHT" \
  63 keyjolt --keycode 3
offered "120 KEY_F9 121 KEY_F10 122 KEY_F11 123 KEY_F12" 63 keyjolt --keycode 12
offered "65  KEY_A 66  KEY_B 67  KEY_C 68  KEY_D 69  KEY_E" 63 keyjolt --keycode 17 6
offered "13" 63 keyjolt --keycode 13

# All codes offered for an empty word: exactly the program's, in its order.
list=$(mktemp)
trap 'rm -f "$list"; rm -rf "$dir"' EXIT
# shellcheck disable=SC2086
${TOOL_LAUNCHER:-} "$keycodes_program" "$list" || { echo "FAIL: $keycodes_program"; exit 1; }
offered "$(cut -d' ' -f1 "$list" | tr '\n' ' ' | sed 's/ $//')" 9 keyjolt --keycode ""
[ "$(wc -l <"$list")" -ge 99 ] || fail "only $(wc -l <"$list") codes listed"

# glimmerbox: "-" and file names for the one argument, nothing after it.
dir=$(mktemp -d)
cd "$dir" && touch -- frame.png -x && mkdir shots
in_any_order=1
offered "- -x frame.png shots" 9 glimmerbox ""
offered "- -x" 9 glimmerbox -
offered "frame.png" 9 glimmerbox f
offered "" 9 glimmerbox frame.png ""

finish
