#!/usr/bin/env bash
# Usage: bash-completion.sh COMPLETION-FILE
# Completes command lines with the tovarctl completion and compares the candidates.
set -uo pipefail

# shellcheck source=/dev/null
source "$1" || exit 1
if [[ $(complete -p tovarctl 2>/dev/null) != *'-F _tovarctl'* ]]; then
    echo "FAIL: the completion does not register _tovarctl for tovarctl"
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/files" "$work/bin"
cd "$work/files" || exit 1
touch a.bin core.rbf core.rom
mkdir dir
# The boards come from `tovarctl --list`: a stand-in prints two as the tool does (bus 10 shows
# whether a leading 0 is dropped) and a line that is not a board.
cat >"$work/bin/tovarctl" <<'LIST'
#!/bin/sh
[ "$1" = --list ] || exit 255
echo "Tovarin on bus 001 device 007, port 1-4.2"
echo "Tovarin on bus 010 device 012, port 10-1"
echo "Tovarin on bus 002 device 003 cannot be opened: LIBUSB_ERROR_ACCESS" >&2
LIST
chmod +x "$work/bin/tovarctl"
PATH=$work/bin:$PATH

actions='--info --addr --len --dumpmem --readmem --writemem --dumpflash --readslot --readimage
    --flashrbf --flashslot --flashimage --start --jtagslot --bootloader --eraseslot --compareslot
    --comparerbf --makeslot --help --version --list'
everything="-h --verbose --debug --quiet --verify --device --json $actions"
slots='0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15'
files='a.bin core.rbf core.rom dir'

# "command line|expected candidates": the last word of the line is the one being completed,
# a line that ends in a space completes an empty word.
cases=(
    # option words; the leading options only in the leading run
    "tovarctl |$everything"
    "tovarctl --verbose --de|--debug --device"
    "tovarctl --device 1-4.2 |$everything"
    "tovarctl --info --li|--list"
    "tovarctl --debug --verbose |$everything"
    "tovarctl --json --j|--json --jtagslot"
    "tovarctl --json --readmem |$files"
    "tovarctl --h|--help"
    "tovarctl --info |$actions"
    "tovarctl --info --ver|--version"
    "tovarctl --quiet --ver|--verbose --version --verify"
    "tovarctl --verify --quiet |$everything"
    "tovarctl --info --q|"
    "tovarctl --verify --flashrbf |$slots"
    "tovarctl --len 32 --d|--dumpmem --dumpflash"
    "tovarctl --bootloader --inf|--info"
    "tovarctl nonsense --inf|--info"
    "tovarctl --x|"
    # numbers: nothing after --addr and --len, slots where a slot is expected
    "tovarctl --addr |"
    "tovarctl --addr 0x8000 --len |"
    "tovarctl --device |1-4.2 1:7 10-1 10:12"
    "tovarctl --device 1|1-4.2 1:7 10-1 10:12"
    "tovarctl --device 10|10-1 10:12"
    "tovarctl --device 1-4.2 --inf|--info"
    "tovarctl --readslot 3 a.bin --h|--help"
    "tovarctl --readslot |$slots"
    "tovarctl --readslot 1|1 10 11 12 13 14 15"
    "tovarctl --flashslot |$slots"
    "tovarctl --flashrbf |$slots"
    "tovarctl --start |$slots"
    "tovarctl --jtagslot 1|1 10 11 12 13 14 15"
    # file names
    "tovarctl --readmem |$files"
    "tovarctl --writemem co|core.rbf core.rom"
    "tovarctl --readimage |$files"
    "tovarctl --flashimage a|a.bin"
    "tovarctl --readslot 3 |$files"
    "tovarctl --flashslot 2 co|core.rbf core.rom"
    "tovarctl --flashrbf 3 |$files"
    # the optional ROM file of --flashrbf
    "tovarctl --flashrbf 3 core.rbf co|core.rbf core.rom"
    "tovarctl --flashrbf 3 core.rbf --st|--start"
    "tovarctl --flashrbf 3 core.rbf core.rom |$actions"
    "tovarctl --flashrbf 3 core.rbf core.rom --st|--start"
    "tovarctl --flashrbf 3 core.rbf --info --st|--start"
    "tovarctl --flashrbf 3 core.rbf --start |$slots"
    # erasing, comparing and building slots
    "tovarctl --eraseslot |$slots"
    "tovarctl --eraseslot 3 --co|--compareslot --comparerbf"
    "tovarctl --compareslot 3 |$files"
    "tovarctl --comparerbf 1|1 10 11 12 13 14 15"
    "tovarctl --comparerbf 3 core.rbf co|core.rbf core.rom"
    "tovarctl --comparerbf 3 core.rbf core.rom |$actions"
    "tovarctl --makeslot |$files"
    "tovarctl --makeslot s.bin co|core.rbf core.rom"
    "tovarctl --makeslot s.bin core.rbf co|core.rbf core.rom"
    "tovarctl --makeslot s.bin core.rbf --in|--info"
    # arguments are consumed whatever they look like
    "tovarctl --writemem --addr --l|--len --list"
    "tovarctl --readslot --info |$files"
    "tovarctl --readslot 3 a.bin --dumpflash --flashslot 5 |$files"
)

sorted() { tr ' ' '\n' <<<"$*" | sed '/^$/d' | sort | tr '\n' ' '; }

failures=0
for case in "${cases[@]}"; do
    line=${case%%|*}
    expected=${case#*|}
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *' ' ]] && COMP_WORDS+=('')
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=(stale)
    _tovarctl tovarctl "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    got=$(sorted "${COMPREPLY[@]}")
    want=$(sorted "$expected")
    if [[ $got != "$want" ]]; then
        echo "FAIL: '$line'"
        echo "  expected: $want"
        echo "  got:      $got"
        failures=$((failures + 1))
    fi
done
echo "${#cases[@]} cases, $failures failed"
((failures == 0))
