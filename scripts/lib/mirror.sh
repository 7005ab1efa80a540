# SPDX-License-Identifier: MIT
# Sourced by scripts/own-apt and scripts/test-release.

# machine_mirror [SUITE]: the URI that this machine's apt takes SUITE's main
# component from (default: this machine's own release), as apt itself reads its
# sources (one-line or deb822); nothing when it names none.
machine_mirror() {
  local suite=${1:-$("$(dirname "${BASH_SOURCE[0]}")/../releases" own)} policy
  policy=$(apt-cache policy 2> /dev/null) || true
  awk -v suite="$suite" '$3 == suite "/main" { print $2; exit }' <<< "$policy"
}
