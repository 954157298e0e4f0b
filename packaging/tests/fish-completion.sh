#!/usr/bin/env bash
# Usage: fish-completion.sh COMPLETION-FILE
# Completes command lines with `complete -C` in a fish that has sourced the completion, and
# compares what it offers with the table below.
set -uo pipefail
if ! command -v fish >/dev/null; then
    echo "FAIL: no fish here (scripts/install-deps installs it)"
    exit 1
fi
completion=$(realpath "$1")
# shellcheck source=completion-cases.sh
source "$(dirname "$0")/completion-cases.sh"

# fish offers options only once a '-' is typed, and marks a folder with a '/'; otherwise it must
# offer what bash and zsh do.
files='a.bin core.rbf core.rom dir/'
cases=(
    # options; the leading options only in the leading run
    "tovarctl |"
    "tovarctl -|$everything"
    "tovarctl --verbose --de|--debug --device"
    "tovarctl --device 1-4.2 -|$everything"
    "tovarctl --debug --verbose -|$everything"
    "tovarctl --json --readmem |$files"
    "tovarctl --info |"
    "tovarctl --info -|$actions"
    "tovarctl --info --ver|--version"
    "tovarctl --quiet --ver|--verbose --version --verify"
    "tovarctl --info --d|--dumpmem --dumpflash"
    "tovarctl --start 3 --j|--jtagslot"
    "tovarctl --makeslot s.bin core.rbf core.rom --v|--version"
    "tovarctl nonsense --inf|--info"
    # nothing after an option that ends the run, unless it is an argument
    "tovarctl --help -|"
    "tovarctl -h |"
    "tovarctl --verbose --list -|"
    "tovarctl --info --version -|"
    "tovarctl --readmem --help -|$actions"
    # numbers, boards and slots
    "tovarctl --addr |"
    "tovarctl --addr 0x8000 --len |"
    "tovarctl --device |$boards"
    "tovarctl --device 10|10-1 10:12"
    "tovarctl --device TV|TVR0042"
    "tovarctl --readslot |$slots"
    "tovarctl --readslot 1|1 10 11 12 13 14 15"
    "tovarctl --flashrbf |$slots"
    "tovarctl --start |$slots"
    "tovarctl --eraseslot |$slots"
    "tovarctl --verify --comparerbf |$slots"
    # file names, and the optional ROM file: a file, or the next option
    "tovarctl --readmem |$files"
    "tovarctl --readslot 3 |$files"
    "tovarctl --compareslot 3 co|core.rbf core.rom"
    "tovarctl --flashrbf 3 |$files"
    "tovarctl --flashrbf 3 core.rbf |$files"
    "tovarctl --flashrbf 3 core.rbf co|core.rbf core.rom"
    "tovarctl --flashrbf 3 core.rbf -|$actions"
    "tovarctl --flashrbf 3 core.rbf core.rom |"
    "tovarctl --flashrbf 3 core.rbf core.rom -|$actions"
    "tovarctl --flashrbf 3 core.rbf --start |$slots"
    "tovarctl --comparerbf 3 core.rbf core.rom |"
    "tovarctl --makeslot |$files"
    "tovarctl --makeslot s.bin core.rbf |$files"
    "tovarctl --makeslot s.bin core.rbf core.rom -|$actions"
    # arguments are consumed whatever they look like
    "tovarctl --writemem --addr --l|--len --list"
    "tovarctl --readslot --info |$files"
    "tovarctl --readslot 3 a.bin --dumpflash --flashslot 5 |$files"
)

# A fish for each line: fish prints the errors of a completion's conditions on its own error
# stream, whatever the command's redirections say.
complete_in_fish() {
    local line
    while IFS= read -r line; do
        # shellcheck disable=SC2016 # fish expands these
        timeout 10 fish --no-config -c 'source $argv[1]; and complete -C $argv[2]' \
            "$completion" "$line" 2>"$work/error" </dev/null | cut -f1 | tr '\n' ' '
        # A completion that loops: the cases left get no answer.
        if ((PIPESTATUS[0] == 124)); then
            echo '|no completion after 10 s'
            break
        fi
        [[ -s $work/error ]] && printf '|%s' "$(tr '\n' ' ' <"$work/error")"
        echo
    done
}
check_table complete_in_fish
