#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# stopped-run.sh SOURCE_DIR: scripts/test stops when the run is stopped, as by
# Ctrl-C, which reaches every process of it, even when the suite it runs ends
# as if it had failed (as the fuzzer does): no further suite starts, and
# scripts/test ends by the signal. Runs SOURCE_DIR's scripts/test in a copy
# whose suites are stand-ins, in a process group of its own with SIGINT back
# to its default (a background job starts with it ignored), and sends SIGINT
# to that group, as a terminal does.
set -uo pipefail
src=$1
. "$(dirname "$0")/lib.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/scripts/lib"
cp "$src/scripts/test" "$scratch/scripts/"
cp "$src/scripts/lib/lock.sh" "$scratch/scripts/lib/"
printf '#!/bin/sh\nexit 0\n' > "$scratch/scripts/packages"
# The first suite waits, and on the signal ends with status 1; the next ones
# leave a mark.
cat > "$scratch/scripts/test-tidy" <<'SUITE'
#!/usr/bin/env bash
trap 'exit 1' INT
touch "$(dirname "$0")/../started"
sleep 60 & wait
SUITE
printf '#!/bin/sh\ntouch "$(dirname "$0")/../next-suite-ran"\n' > "$scratch/scripts/test-fuzz"
for s in test-armhf test-board; do cp "$scratch/scripts/test-fuzz" "$scratch/scripts/$s"; done
chmod +x "$scratch"/scripts/*

(cd "$scratch" && exec perl -e '$SIG{INT} = "DEFAULT"; exec @ARGV or die' setsid scripts/test) \
  > "$scratch/run.log" 2>&1 &
pid=$!
for _ in $(seq 100); do [ -e "$scratch/started" ] && break; sleep 0.2; done
kill -INT -- "-$pid"
wait "$pid"
status=$?
if [ "$status" = 130 ] && [ ! -e "$scratch/next-suite-ran" ]; then
  pass "a stopped run ends by the signal (status $status) and starts no further suite"
else
  fail "a stopped run: status $status, next suite $([ -e "$scratch/next-suite-ran" ] && echo ran || echo "not run"):"
  tail -n 20 "$scratch/run.log"
fi
finish
