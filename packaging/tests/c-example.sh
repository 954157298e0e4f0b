#!/usr/bin/env bash
# Usage: c-example.sh readme README.md | c-example.sh man LIBTOVARIN.3
# Prints the C program that a document shows, as its reader sees it: the README's C block under
# "## As a library", or the man page's EXAMPLE as man renders it (its escapes undone by groff
# itself), from the first #include to the last closing brace, without the page's indent.
set -euo pipefail
kind=$1 document=$2

case $kind in
readme)
    sed -n '/^## As a library/,/^## /p' "$document" | sed -n '/^```c$/,/^```$/p' | sed '1d;$d'
    ;;
man)
    MANWIDTH=200 man -l "$document" 2>/dev/null | col -bx | sed -n '/^EXAMPLE$/,/^[A-Z]/p' |
        awk '/^ *#include/ && !start { start = NR }
             start { line[NR] = $0 }
             start && /^ *}$/ { end = NR }
             END {
                 if (!end) exit 1
                 indent = match(line[start], /[^ ]/) - 1
                 for (n = start; n <= end; n++) print substr(line[n], indent + 1)
             }'
    ;;
*)
    echo "c-example.sh: the kind is readme or man, not '$kind'" >&2
    exit 2
    ;;
esac
