#!/usr/bin/env bash
# Usage: documented-options.sh TOVARCTL MAN-PAGE COMPLETION-FILE
# The man page and the completion must know the options that the usage text lists: the man
# page in the same order and with the same arguments, the completion as a set.
set -uo pipefail
tovarctl=$1 man_page=$2 completion=$3
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# "--readslot <slot> <name>" -> "--readslot slot name", "[<romname>]" -> "romname"; "-h --help"
# stays.
usage=$("$tovarctl" --help | tail -n +3 | cut -c1-43 | sed -e 's/[][<>]//g' -e 's/ *$//')
if [[ $(wc -l <<<"$usage") -lt 10 ]]; then
    echo "FAIL: '$tovarctl --help' printed no usage text"
    exit 1
fi

# The tags of the OPTIONS section, roff taken off: ".BI \-\-readslot " slot name"" ->
# "--readslot slot name", ".BR \-h ", " \-\-help" -> "-h --help".
documented=$(awk '/^\.SH/ { in_options = ($2 == "OPTIONS") } in_options && tagged { print; tagged = 0 }
                  in_options && /^\.TP/ { tagged = 1 }' "$man_page" |
    sed -e 's/^\.[A-Z]* *//' -e 's/\\f[A-Z]//g' -e 's/\\-/-/g' -e 's/[][",]//g' -e 's/  */ /g' \
        -e 's/ *$//')
if [[ $documented != "$usage" ]]; then
    fail "the OPTIONS of $man_page differ from the usage text"
    diff <(echo "$usage") <(echo "$documented") | sed 's/^/    /'
fi

# shellcheck source=/dev/null
source "$completion"
COMP_WORDS=(tovarctl '')
COMP_CWORD=1
_tovarctl tovarctl '' tovarctl
completed=$(printf '%s\n' "${COMPREPLY[@]}" | sort)
listed=$(grep -o -- '-[-a-z]*' <<<"$usage" | sort)
if [[ $completed != "$listed" ]]; then
    fail "the completion of the first word differs from the options of the usage text"
    diff <(echo "$listed") <(echo "$completed") | sed 's/^/    /'
fi
exit $((failures > 0))
