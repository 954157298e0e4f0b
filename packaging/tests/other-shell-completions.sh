#!/usr/bin/env bash
# Usage: other-shell-completions.sh TOVARCTL ZSH-COMPLETION FISH-COMPLETION
# The zsh and fish completions know exactly the options that the usage text lists, each with
# the usage text's description. What they offer where is zsh-completion.sh's and
# fish-completion.sh's to check.
set -uo pipefail
tovarctl=$1 zsh_file=$2 fish_file=$3
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The names in the first 43 columns, the description after them: "--readslot <slot> <name> ...
# read slot image to file" -> "--readslot|read slot image to file"; "-h --help" gives a line for
# each name.
table=$("$tovarctl" --help | tail -n +3 |
    awk '{ n = split(substr($0, 1, 43), words, " "); description = substr($0, 44)
           for (i = 1; i <= n; i++) if (words[i] ~ /^-/) print words[i] "|" description }' | sort)
if [[ $(wc -l <<<"$table") -lt 10 ]]; then
    echo "FAIL: '$tovarctl --help' printed no usage text"
    exit 1
fi

# zsh: '--readslot:read slot image to file', or "--makeslot:write a core's ...".
zsh_table=$(sed -nE "s/^ *(['\"])(--?[a-z]+):(.*)\1$/\2|\3/p" "$zsh_file" | sort)
if [[ $zsh_table != "$table" ]]; then
    fail "the options of $zsh_file differ from the usage text (< usage, > zsh)"
    diff <(echo "$table") <(echo "$zsh_table") | sed 's/^/    /'
fi

# fish: complete -c tovarctl [-s h] -l help ... -d 'this help' (or -d "a core's ...").
fish_table=$(grep -E '^complete -c tovarctl .*-l [a-z]+.* -d ' "$fish_file" |
    while read -r line; do
        description=$(sed -E -e "s/^.* -d '([^']*)'$/\1/" -e 's/^.* -d "([^"]*)"$/\1/' <<<"$line")
        for name in $(grep -oE ' -s [a-z]' <<<"$line" | sed 's/ -s / -/') \
            $(grep -oE ' -l [a-z]+' <<<"$line" | sed 's/ -l / --/'); do
            echo "$name|$description"
        done
    done | sort)
if [[ $fish_table != "$table" ]]; then
    fail "the options of $fish_file differ from the usage text (< usage, > fish)"
    diff <(echo "$table") <(echo "$fish_table") | sed 's/^/    /'
fi

exit $((failures > 0))
