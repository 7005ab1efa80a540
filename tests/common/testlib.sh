# SPDX-License-Identifier: MIT
# The pass/fail counting of the project's shell checks (sourced; POSIX sh, as
# the emulated board's guest scripts run it under busybox): the guest scripts,
# the board suites' checks on the host, the package checks and the documents'
# check.
#   pass MESSAGE...         counts a passed check: "PASS MESSAGE"
#   fail MESSAGE...         counts a failed check: "FAIL MESSAGE"
#   check NAME COMMAND...   runs COMMAND, counts it as passed or failed and
#                           shows what it printed when it failed (and its
#                           "note:" lines when it passed); its output goes
#                           through CHECK_LOG (default /tmp/check.log)
#   finish                  prints "N passed, N failed"; status 0 when none failed
passed=0
failed=0
pass() {
    passed=$((passed + 1))
    echo "PASS $*"
}
fail() {
    failed=$((failed + 1))
    echo "FAIL $*"
}
check() {
    name=$1
    shift
    if "$@" > "${CHECK_LOG:-/tmp/check.log}" 2>&1; then
        pass "$name"
        sed -n 's/^note: /    /p' "${CHECK_LOG:-/tmp/check.log}"
    else
        fail "$name"
        sed -n '1,60s/^/    /p' "${CHECK_LOG:-/tmp/check.log}"
    fi
}
finish() {
    echo "$passed passed, $failed failed"
    [ "$failed" = 0 ]
}
# same_file EXPECTED ACTUAL: byte for byte, with a readable difference when not
same_file() {
    cmp -s "$1" "$2" && return 0
    echo "expected:"; od -c "$1" | sed 's/^/  /'
    echo "got:"; od -c "$2" | sed 's/^/  /'
    return 1
}
