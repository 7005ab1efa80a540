#!/bin/sh
# SPDX-License-Identifier: MIT
# bundle-copyright.sh SOURCE_DIR VERSION TEMPLATE OUTPUT LODEPNG_PACKAGE: the
# bundle's copyright file from TEMPLATE, naming the commit of SOURCE_DIR (and
# whether the tree had changes) and LodePNG's Debian package; OUTPUT is
# rewritten only when that changes it.
set -eu
commit=$(git -C "$1" rev-parse HEAD 2> /dev/null) || commit="unknown (not a git checkout)"
if [ -n "$(git -C "$1" status --porcelain --untracked-files=no 2> /dev/null)" ]; then
  commit="$commit, with changes not committed"
fi
sed "s|@BUNDLE_COMMIT@|$commit|; s|@PROJECT_VERSION@|$2|; s|@LODEPNG_PACKAGE@|$5|" "$3" > "$4.new"
if cmp -s "$4.new" "$4"; then rm "$4.new"; else mv "$4.new" "$4"; fi
