#!/usr/bin/env bash
# Usage: man-page-renders.sh MAN-PAGE
# The page renders without a warning, fits an 80-column terminal, and gives a whatis entry.
set -uo pipefail
page=$1
failures=0
indent() { sed 's/^/    /'; }

warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
if [[ -n $warnings ]]; then
    echo "FAIL: man warns about $page:"
    indent <<<"$warnings"
    failures=$((failures + 1))
fi

wide=$(MANWIDTH=80 man -l "$page" 2>/dev/null | col -bx | awk 'length > 80')
if [[ -n $wide ]]; then
    echo "FAIL: lines wider than 80 columns:"
    indent <<<"$wide"
    failures=$((failures + 1))
fi

if ! lexgrog "$page" >/dev/null; then
    echo "FAIL: no whatis entry in the NAME section of $page"
    failures=$((failures + 1))
fi
exit $((failures > 0))
