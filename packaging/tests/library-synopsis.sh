#!/usr/bin/env bash
# Usage: library-synopsis.sh COMPILER TOVARIN.H LIBTOVARIN.3
# The man page's SYNOPSIS, as man renders it, declares every function and callback type of the
# public header with the header's own types and parameter names, and nothing else. The C
# preprocessor reads the header (comments and line breaks gone); spacing is not compared.
set -uo pipefail
compiler=$1 header=$2 page=$3

# One declaration per line, spaced alike: "const char* x" and "const char *x" both become
# "const char*x".
declarations() {
    tr '\n' ' ' | tr ';' '\n' |
        sed -E -e 's/[[:space:]]+/ /g' -e 's/ ?\* ?/*/g' -e 's/\( /(/g' -e 's/ \)/)/g' \
            -e 's/ ,/,/g' -e 's/^ //' -e 's/ $//' |
        grep -E '(^|[ *])tovarin_[a-z_]+\(|\(\*tovarin_[a-z_]+_fn\)\(' | sort
}

declared=$("$compiler" -x c -std=c11 -E -P "$header" | declarations)
[[ -n $declared ]] || {
    echo "FAIL: no declaration read from $header"
    exit 1
}
shown=$(MANWIDTH=200 man -l "$page" 2>/dev/null | col -bx | sed -n '/^SYNOPSIS$/,/^[A-Z]/p' |
    sed '1d;$d' | grep -v '#include' | declarations)

if [[ $declared == "$shown" ]]; then
    echo "the SYNOPSIS declares the header's $(wc -l <<<"$declared") functions and callback types"
    exit 0
fi
echo "FAIL: the SYNOPSIS of $page and the declarations of $header differ"
echo "(< only in the header, > only in the SYNOPSIS, spacing made alike):"
diff <(echo "$declared") <(echo "$shown") | grep '^[<>]'
exit 1
