# Sourced by the completion tests: a folder of files to complete, a stand-in tovarctl that lists
# boards, the word lists the tables are written with, the table that bash and zsh must both
# follow, and check_table, which compares what a shell offers with a table.

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/files" "$work/bin"
touch "$work/files/a.bin" "$work/files/core.rbf" "$work/files/core.rom"
mkdir "$work/files/dir"
# The boards come from `tovarctl --list`: a stand-in prints two as the tool does (bus 10 shows
# whether a leading 0 is dropped) and a line that is not a board.
cat >"$work/bin/tovarctl" <<'LIST'
#!/bin/sh
[ "$1" = --list ] || exit 255
echo "Tovarin on bus 001 device 007, port 1-4.2"
echo "Tovarin on bus 010 device 012, port 10-1, serial TVR0042"
echo "Tovarin on bus 002 device 003 cannot be opened: LIBUSB_ERROR_ACCESS" >&2
LIST
chmod +x "$work/bin/tovarctl"
PATH=$work/bin:$PATH
cd "$work/files" || exit 1

leading='--verbose --debug --quiet --verify --device --json --trace'
# After the first action: the actions, and the options that end the run wherever they stand.
actions='-h --help --version --list --info --addr --len --dumpmem --readmem --writemem --dumpflash
    --readslot --readimage --flashrbf --flashslot --flashimage --start --jtagslot --bootloader
    --eraseslot --compareslot --comparerbf --makeslot'
everything="$leading $actions"
slots='0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15'
files='a.bin core.rbf core.rom dir'
boards='all 1-4.2 1:7 10-1 10:12 TVR0042'

# "command line|offered": the last word of the line is the one being completed (a line that
# ends in a space completes an empty word); offered is every word the shell must offer, and it
# must offer no other.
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
    "tovarctl --info --d|--dumpmem --dumpflash"
    "tovarctl --start 3 --j|--jtagslot"
    "tovarctl --makeslot s.bin core.rbf core.rom --v|--version"
    "tovarctl --verify --flashrbf |$slots"
    "tovarctl --len 32 --d|--dumpmem --dumpflash"
    "tovarctl --bootloader --inf|--info"
    "tovarctl nonsense --inf|--info"
    "tovarctl --x|"
    # nothing after an option that ends the run, unless it is an argument
    "tovarctl --help |"
    "tovarctl -h --in|"
    "tovarctl --verbose --list |"
    "tovarctl --info --version |"
    "tovarctl --readmem --help |$actions"
    # numbers: nothing after --addr and --len, slots where a slot is expected
    "tovarctl --addr |"
    "tovarctl --addr 0x8000 --len |"
    "tovarctl --device |$boards"
    "tovarctl --device 1|1-4.2 1:7 10-1 10:12"
    "tovarctl --device 10|10-1 10:12"
    "tovarctl --device TV|TVR0042"
    "tovarctl --device a|all"
    "tovarctl --device 1-4.2 --device |$boards"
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
    # the optional ROM file of --flashrbf: a file or the next option
    "tovarctl --flashrbf 3 core.rbf |$files $actions"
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
    "tovarctl --makeslot s.bin core.rbf |$files $actions"
    "tovarctl --makeslot s.bin core.rbf --in|--info"
    # arguments are consumed whatever they look like
    "tovarctl --writemem --addr --l|--len --list"
    "tovarctl --readslot --info |$files"
    "tovarctl --readslot 3 a.bin --dumpflash --flashslot 5 |$files"
)

sorted() { tr ' ' '\n' <<<"$*" | sed '/^$/d' | sort | tr '\n' ' '; }

# check_table COMMAND...: COMMAND reads the command lines of `cases`, one a line, and answers
# each with one line: the words offered, then, where the shell printed an error, '|' and it.
check_table() {
    local answers=() case line answer want got error failures=0 i=0
    mapfile -t answers < <(printf '%s\n' "${cases[@]%%|*}" | "$@")
    for case in "${cases[@]}"; do
        line=${case%%|*}
        want=$(sorted "${case#*|}")
        answer=${answers[i]-'|no answer'}
        i=$((i + 1))
        got=$(sorted "${answer%%|*}")
        error=
        [[ $answer == *'|'* ]] && error=${answer#*|}
        if [[ $got != "$want" || -n $error ]]; then
            echo "FAIL: '$line'"
            echo "  expected: $want"
            echo "  got:      $got"
            [[ -z $error ]] || echo "  error:    $error"
            failures=$((failures + 1))
        fi
    done
    echo "${#cases[@]} cases, $failures failed"
    ((failures == 0))
}
