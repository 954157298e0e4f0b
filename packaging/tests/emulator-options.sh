#!/usr/bin/env bash
# Usage: emulator-options.sh TOVARIN-EMU MAN-PAGE
# The man page documents the options that tovarin-emu --help lists, in the same order and with
# the same arguments.
set -uo pipefail
emu=$1 man_page=$2

# "  --short-reply OPCODE:N:LEN  only LEN ..." -> "--short-reply opcode n len"; "-h, --help"
# -> "-h --help". Continuation lines begin with spaces only.
listed=$("$emu" --help | grep -E '^  -' | sed -E -e 's/^  (-[a-z]), /  \1 /' \
    -e 's/^  (-[^ ]+( [-A-Z][-A-Za-z:,]*)?).*$/\1/' |
    tr ':,' '  ' | tr 'A-Z' 'a-z' | sed -E 's/ +/ /g; s/ $//')
if [[ $(wc -l <<<"$listed") -lt 10 ]]; then
    echo "FAIL: '$emu --help' printed no option list"
    exit 1
fi

# The tags of the OPTIONS section, roff taken off: '.BI \-\-withhold " opcode" : n' ->
# "--withhold opcode n", '.BR \-h ", " \-\-help' -> "-h --help".
documented=$(awk '/^\.SH/ { in_options = ($2 == "OPTIONS") } in_options && tagged { print; tagged = 0 }
                  in_options && /^\.TP/ { tagged = 1 }' "$man_page" |
    sed -e 's/^\.[A-Z]* *//' -e 's/\\f[A-Z]//g' -e 's/\\-/-/g' -e 's/[]["]//g' -e 's/[:,]/ /g' \
        -e 's/  */ /g' -e 's/ *$//')
if [[ $documented != "$listed" ]]; then
    echo "FAIL: the OPTIONS of $man_page differ from $emu --help (< help, > man page)"
    diff <(echo "$listed") <(echo "$documented") | sed 's/^/    /'
    exit 1
fi
echo "$(wc -l <<<"$listed") options documented"
