#!/usr/bin/env bash
# Usage: c-examples-build.sh COMPILER INCLUDE-DIR README.md LIBTOVARIN.3
# The C programs of the README and of libtovarin(3), taken from the documents as their readers
# see them, compile as strict C11 against the header. (scripts/check-package also builds them
# against the installed package and runs them on an emulated board.)
set -uo pipefail
compiler=$1 include=$2 readme=$3 page=$4
here=$(dirname "$0")
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for entry in "readme:$readme" "man:$page"; do
    kind=${entry%%:*} document=${entry#*:}
    program=$work/$kind.c
    if ! bash "$here/c-example.sh" "$kind" "$document" >"$program" || [[ ! -s $program ]]; then
        echo "FAIL: no C program found in $document"
        failures=$((failures + 1))
    elif ! "$compiler" -x c -std=c11 -Wall -Wextra -Wpedantic -Werror -fsyntax-only \
        -I "$include" "$program" 2>"$work/cc.log"; then
        echo "FAIL: the C program of $document does not compile:"
        sed 's/^/    /' "$work/cc.log"
        failures=$((failures + 1))
    else
        echo "the C program of $document ($(wc -l <"$program") lines) compiles"
    fi
done
exit $((failures > 0))
