# SPDX-License-Identifier: MIT
# Sourced by the users of the board bundle (scripts/demo,
# scripts/build-board-packages, bench/board-capture.sh, the board suites and
# the reproducibility check).

# bundle_unavailable BUNDLE_DIR: true when the board build could not make the
# bundle in BUNDLE_DIR, LodePNG's source being out of reach; the reason, which
# the board build's configuration wrote into BUNDLE_DIR/unavailable
# (cmake/bundle.cmake), goes to standard error.
bundle_unavailable() {
  [ -e "$1/unavailable" ] || return 1
  cat "$1/unavailable" >&2
}
