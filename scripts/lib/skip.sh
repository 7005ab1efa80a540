# SPDX-License-Identifier: MIT
# Sourced by every check that may lack what it needs on this machine (a
# command, a network, a namespace, a download): the one decision of what then
# happens. Elsewhere the check is skipped; in CI (CI=true) it fails, unless the
# lack is one that HACKING.md lists as allowed to skip there.

# cannot_run [--may-skip-in-ci] REASON...: prints "SKIP: REASON" and returns
# 77, the status of a skipped test; in CI prints "FAIL: REASON ..." and
# returns 1 instead, but for a lack marked --may-skip-in-ci.
cannot_run() {
  local may_skip=0
  if [ "${1:-}" = --may-skip-in-ci ]; then may_skip=1; shift; fi
  if [ "${CI:-}" = true ] && [ "$may_skip" = 0 ]; then
    echo "FAIL: $* (in CI this check must run)"
    return 1
  fi
  echo "SKIP: $*"
  return 77
}
