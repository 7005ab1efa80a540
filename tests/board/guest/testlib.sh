# SPDX-License-Identifier: MIT
# Test runner of the emulated board's guest scripts (sourced).
#   check NAME COMMAND...   runs COMMAND, counts it as passed or failed and
#                           shows what it printed when it failed (and its
#                           "note:" lines when it passed)
#   finish                  prints "N passed, N failed"; status 0 when none failed
passed=0
failed=0
check() {
    name=$1
    shift
    if "$@" > /tmp/check.log 2>&1; then
        passed=$((passed + 1))
        echo "PASS $name"
        sed -n 's/^note: /    /p' /tmp/check.log
    else
        failed=$((failed + 1))
        echo "FAIL $name"
        sed -n '1,60s/^/    /p' /tmp/check.log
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
