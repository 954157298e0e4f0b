#!/usr/bin/env bash
# Usage: zsh-completion.sh COMPLETION-FILE
# Completes the command lines of the table in completion-cases.sh in an interactive zsh, driven
# through zsh/zpty with the completion on its fpath as _tovarctl, and compares what it offers.
set -uo pipefail
if ! command -v zsh >/dev/null; then
    echo "FAIL: no zsh here (scripts/install-deps installs it)"
    exit 1
fi
completion=$(realpath "$1")
# shellcheck source=completion-cases.sh
source "$(dirname "$0")/completion-cases.sh"
mkdir "$work/functions"
cp "$completion" "$work/functions/_tovarctl"

# Run in the interactive zsh. Tab calls the completion system as usual, but every compadd that
# would add matches writes them to a file instead: nothing is inserted or listed, so the line
# stays as typed until Ctrl-U clears it for the next one.
cat >"$work/init.zsh" <<'INIT'
PS1='' RPS1=''
fpath=($work/functions $fpath)
autoload -Uz compinit && compinit -u -D
bindkey -e
zstyle ':completion:*' completer _complete
compadd() {
    local __word
    local -a __offered
    # -O, -A and -D only fill arrays for the caller.
    for __word in "$@"; do
        case $__word in
            (-|--) break ;;
            (-O|-A|-D) builtin compadd "$@"; return ;;
        esac
    done
    builtin compadd -O __offered "$@"
    (( $#__offered )) || return 1
    print -rl -- $__offered >>$work/offered.part
}
capture-complete() {
    : >|$work/offered.part
    _main_complete
    mv $work/offered.part $work/offered
}
zle -C capture-complete complete-word capture-complete
bindkey '^I' capture-complete
zle-line-init() { : >|$work/ready }
zle -N zle-line-init
INIT

# Reads command lines and answers each with the words offered, and '|' and any error message
# zsh printed on the terminal ("_tovarctl:12: bad math expression").
cat >"$work/drive.zsh" <<'DRIVE'
setopt extendedglob
zmodload zsh/zpty || exit 1
export work=$1
wait_for() {
    integer tries
    for (( tries = 0; tries < 200; tries++ )); do
        [[ -e $1 ]] && return 0
        sleep 0.05
    done
    return 1
}
zpty shell zsh -f -i
zpty -w shell "source ${(q)work}/init.zsh"
if ! wait_for $work/ready; then
    print -u2 "zsh did not start its line editor"
    exit 1
fi
local out chunk line
local -a errors
while zpty -r -t shell chunk; do :; done
while IFS= read -r line; do
    rm -f $work/offered
    zpty -w -n shell "$line"$'\t'
    # The shell is stuck: the cases left get no answer.
    if ! wait_for $work/offered; then
        print -r -- "|no completion after 10 s"
        break
    fi
    out=
    while zpty -r -t shell chunk; do out+=$chunk; done
    errors=(${(M)${(f)out//$'\r'/$'\n'}:#*[[:alnum:]_]:<->: *})
    errors=(${errors//$'\e'\[[0-9;?]#[a-zA-Z]/})
    print -r -- "${(j: :)${(f)"$(<$work/offered)"}}${errors:+|$errors}"
    zpty -w -n shell $'\C-u'
done
zpty -d shell
DRIVE

check_table zsh -f "$work/drive.zsh" "$work"
