#!/usr/bin/env bash
# Usage: library-documented.sh TOVARIN.H LIBTOVARIN.3
# Every function, failure code, level, slot state and callback type that the public header
# declares has its entry in the man page, and the page names no function the header lacks.
set -uo pipefail
header=$1 page=$2
failures=0

declared=$(grep -oE '\b(tovarin_[a-z_]+)\(' "$header" | tr -d '(' | sort -u)
constants=$(grep -oE '\bTOVARIN_(E|LEVEL|SLOT|PHASE)_[A-Z_]+\b' "$header" | sort -u)
types=$(grep -oE '\btovarin_(message|progress|phase_progress)_fn\b' "$header" | sort -u)
# The page writes '\-' for a hyphen and '\e' for a backslash; names need neither.
text=$(sed -e 's/\\-/-/g' "$page")

for name in $declared $constants $types; do
    if ! grep -qE "(^|[^a-z_])$name([^a-z_A-Z]|$)" <<<"$text"; then
        echo "FAIL: $page does not document $name"
        failures=$((failures + 1))
    fi
done
for name in $(grep -oE '\btovarin_[a-z_]+\(' <<<"$text" | tr -d '(' | sort -u); do
    if ! grep -qx "$name" <<<"$declared"; then
        echo "FAIL: $page documents $name, which $header does not declare"
        failures=$((failures + 1))
    fi
done
echo "$(wc -w <<<"$declared") functions, $(wc -w <<<"$constants") constants and the callback types checked"
exit $((failures > 0))
