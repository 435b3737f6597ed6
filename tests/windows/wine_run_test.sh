#!/usr/bin/env bash
# scripts/wine-run starts a program once more only when Wine gave up on its start: for a program
# that marks its start (--marks), a failure without the mark; for any other, a failure within
# 30 ms. Each second start is noted in the file VELK_WINE_RESTARTS names.
#   usage: wine_run_test.sh <wine-run> <start_probe.exe>
set -euo pipefail
wine_run=$1
probe=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# This test's own files: its second starts are made on purpose and are not the run's to count.
export VELK_PROBE_RECORD="$work/record" VELK_WINE_RESTARTS="$work/restarts"
failed=0

# check WHAT STATUS STARTS NOTES WINE-RUN-ARGUMENTS…
check() {
  local what=$1 want_status=$2 want_starts=$3 want_notes=$4 status starts notes
  shift 4
  : >"$VELK_PROBE_RECORD"
  : >"$VELK_WINE_RESTARTS"
  status=0
  "$wine_run" "$@" >"$work/stdout" 2>"$work/stderr" || status=$?
  # The marks of its starts are gone when wine-run is done.
  while read -r mark; do
    mark=${mark%$'\r'}
    if [ -n "$mark" ] && [ -e "$mark" ]; then
      echo "FAILED: $what: the start mark $mark was left behind"
      failed=1
    fi
  done <"$work/stdout"
  starts=$(grep -c '^$' "$VELK_PROBE_RECORD" || true)
  notes=$(wc -l <"$VELK_WINE_RESTARTS")
  if [ "$status" != "$want_status" ] || [ "$starts" != "$want_starts" ] || [ "$notes" != "$want_notes" ]; then
    echo "FAILED: $what: status $status, $starts start(s), $notes note(s);" \
      "expected status $want_status, $want_starts start(s), $want_notes note(s)"
    sed 's/^/  stderr: /' "$work/stderr"
    failed=1
  else
    echo "ok: $what"
  fi
}

check "a suite that ran and failed is not started again" 3 1 0 --marks "$probe" 3 slow
check "a failure without the mark is started once more, and only once" 3 2 1 --marks "$probe" 3 unmarked slow
check "a success without the mark is not started again" 0 1 0 --marks "$probe" 0 unmarked
check "a program without marks that failed after 30 ms is not started again" 4 1 0 "$probe" 4 slow
# The mark comes before the static initializers of the libraries a suite links.
export VELK_PROBE_END_AT_START=6
check "a suite that failed in a library's start-up code is not started again" 6 1 0 --marks "$probe" 0
unset VELK_PROBE_END_AT_START
# The note names the program, its status and how long it took.
check "the note of a second start" 5 2 1 --marks "$probe" 5 unmarked
if ! grep -Eqx 'start_probe\.exe 5 [0-9]+ms \(wine-run\)' "$VELK_WINE_RESTARTS"; then
  echo "FAILED: the note reads: $(cat "$VELK_WINE_RESTARTS")"
  failed=1
fi
exit $failed
