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

# The completion must step over as many arguments as the usage text gives each option: none
# of its arguments is completed as an option, and the word after the last one is. The
# arguments are given as option words, which the tool takes as arguments all the same; only
# an optional last argument (in brackets in the man page) is not, and is given as a name.
# Run in an empty folder, so that completing a file name offers nothing.
optional_last=" $(sed -n 's/^\.BI \(\\-\\-[a-z]*\) .*\[.*/\1/p' "$man_page" | sed 's/\\-/-/g' | tr '\n' ' ')"
complete_at() {
    local option=$1 count=$2 cursor=$3
    COMP_WORDS=(tovarctl "$option")
    for ((n = 1; n <= count; n++)); do
        if ((n == count)) && [[ $optional_last == *" $option "* ]]; then
            COMP_WORDS+=(name)
        else
            COMP_WORDS+=(--readslot)
        fi
    done
    COMP_WORDS+=('')
    COMP_CWORD=$cursor
    COMPREPLY=()
    _tovarctl tovarctl '' "${COMP_WORDS[cursor - 1]}" 2>/dev/null
    [[ " ${COMPREPLY[*]} " == *" --info "* ]]
}
ending='-h --help --version --list'
empty=$(mktemp -d)
cd "$empty" || exit 1
while IFS= read -r line; do
    arguments=$(grep -oE ' \[?<' <<<"$line" | wc -l)
    for option in $(sed 's/ <.*//' <<<"$line"); do
        for ((position = 1; position <= arguments; position++)); do
            if complete_at "$option" "$arguments" $((position + 1)); then
                fail "the completion offers options as argument $position of $option"
            fi
        done
        # Nothing follows an option that ends the run.
        if [[ " $ending " == *" $option "* ]]; then
            if complete_at "$option" "$arguments" $((arguments + 2)); then
                fail "the completion offers options after $option, which ends the run"
            fi
        elif ! complete_at "$option" "$arguments" $((arguments + 2)); then
            fail "the completion offers no option after the $arguments arguments of $option"
        fi
    done
done < <("$tovarctl" --help | tail -n +3 | cut -c1-43 | sed 's/ *$//')
cd - >/dev/null || exit 1
rmdir "$empty"
exit $((failures > 0))
