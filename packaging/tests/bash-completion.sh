#!/usr/bin/env bash
# Usage: bash-completion.sh COMPLETION-FILE
# Completes the command lines of the table in completion-cases.sh with the tovarctl completion,
# called as bash calls it, and compares the candidates.
set -uo pipefail

# shellcheck source=/dev/null
source "$1" || exit 1
if [[ $(complete -p tovarctl 2>/dev/null) != *'-F _tovarctl'* ]]; then
    echo "FAIL: the completion does not register _tovarctl for tovarctl"
    exit 1
fi
# shellcheck source=completion-cases.sh
source "$(dirname "$0")/completion-cases.sh"

complete_in_bash() {
    local line
    while IFS= read -r line; do
        read -ra COMP_WORDS <<<"$line"
        [[ $line == *' ' ]] && COMP_WORDS+=('')
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMP_LINE=$line
        COMP_POINT=${#line}
        COMPREPLY=(stale)
        _tovarctl tovarctl "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" \
            2>"$work/error"
        printf '%s' "${COMPREPLY[*]}"
        [[ -s $work/error ]] && printf '|%s' "$(tr '\n' ' ' <"$work/error")"
        echo
    done
}
check_table complete_in_bash
