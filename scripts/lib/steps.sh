# SPDX-License-Identifier: MIT
# Sourced by scripts/packages, scripts/bootstrap and scripts/demo: a long step
# runs with its output in a log, shows one line of progress on standard error,
# and prints its output when it fails.

# step LOG LABEL COMMAND...: runs COMMAND with its standard output and error
# appended to LOG; when it fails, what it added to LOG is printed. The progress
# comes from make's "[ NN%]" lines and from apt's status lines ("dlstatus:..."
# and "pmstatus:..." on the command's standard output, which are not logged).
# Returns COMMAND's status.
step() {
  local log=$1 label=$2 status tty=0 start
  local -a statuses
  shift 2
  [ -t 2 ] && tty=1
  start=$(($(stat -c %s "$log" 2>/dev/null || echo 0) + 1))
  # Inside an || list errexit is off, so both statuses are seen.
  { "$@" 2>&1 | show_progress "$label" "$log" "$tty"; statuses=("${PIPESTATUS[@]}"); } || true
  status=${statuses[0]}
  [ "$status" != 0 ] || status=${statuses[1]}
  if [ "$status" != 0 ]; then
    {
      echo "$label: failed with status $status; its output follows (also in $log)"
      tail -c "+$start" "$log"
      echo "$label: failed with status $status; the output above is in $log"
    } >&2
  fi
  return "$status"
}

# show_progress LABEL LOG TTY: on a terminal one line that is rewritten in
# place, elsewhere (CI) a line at each new phase and at every quarter.
show_progress() {
  awk -v label="$1" -v logfile="$2" -v tty="$3" '
    function show(what, pct) {
      pct = int(pct)
      if (tty) printf "\r\033[K%s: %s %d%%", label, what, pct > "/dev/stderr"
      else if (what != last_what || pct >= last_pct + 25) {
        printf "%s: %s %d%%\n", label, what, pct > "/dev/stderr"
        last_pct = pct
      }
      last_what = what
    }
    # "dlstatus:ITEM:PERCENT:TEXT" and "pmstatus:PACKAGE:PERCENT:TEXT", where
    # PACKAGE may hold a colon (NAME:ARCH): the first numeric field after
    # the item or package.
    function status_percent(line,    f, n, i) {
      n = split(line, f, ":")
      for (i = 3; i <= n; i++) if (f[i] ~ /^[0-9]+(\.[0-9]+)?$/) return f[i]
      return 0
    }
    BEGIN {
      if (tty) printf "%s ...", label > "/dev/stderr"
      else print label > "/dev/stderr"
    }
    /^dlstatus:/ { show("downloading", status_percent($0)); next }
    /^pmstatus:/ { show("installing", status_percent($0)); next }
    { print >> logfile; fflush(logfile) }
    /^\[ *[0-9]+%\]/ { pct = $0; sub(/^\[ */, "", pct); sub(/%.*/, "", pct); show("building", pct) }
    END { if (tty) printf "\r\033[K%s\n", label > "/dev/stderr" }
  '
}
