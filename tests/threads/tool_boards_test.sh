#!/usr/bin/env bash
# Usage: tool_boards_test.sh TOVARIN_EMU TOVARCTL
# tovarctl, built for ThreadSanitizer, programs four emulated boards from one command line:
# with the progress line redrawn on a terminal, under --json, and stopped by a signal part-way.
# No run may give a report, and each board's slot 3 must hold the image.
set -uo pipefail
emu=$1 tool=$2
boards=4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fail() {
    echo "FAIL: $*"
    exit 1
}
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1"

no_report() {
    if grep -q ThreadSanitizer "$1"; then
        cat "$1"
        fail "ThreadSanitizer reported ($2)"
    fi
}

head -c 70000 /dev/urandom >core.rbf
head -c 3000 /dev/urandom >core.rom
# The standard output on a terminal (script's), so that the progress line is redrawn.
script -q -e -c "'$emu' --boards $boards --serial 'TVR%04d' --flash 'board%d.img' -- \
    '$tool' --device all --verify --flashrbf 3 core.rbf core.rom 2>err.txt" out.txt >/dev/null
status=$?
no_report err.txt "on a terminal"
no_report out.txt "on a terminal"
[[ $status == 0 ]] || { cat out.txt err.txt; fail "the run on a terminal exited with $status"; }

# The expected slot: the header, the bitstream with each byte's bits reversed, the ROM, 0xFF.
python3 - "$boards" <<'PY' || fail "a board's slot 3 is not the slot image"
import sys
rbf = open("core.rbf", "rb").read()
rom = open("core.rom", "rb").read()
reverse = bytes(int(f"{b:08b}"[::-1], 2) for b in range(256))
length = len(rbf) + 3
image = length.to_bytes(3, "big") + rbf.translate(reverse) + rom
image += b"\xff" * (0x100000 - len(image))
for k in range(1, int(sys.argv[1]) + 1):
    flash = open(f"board{k}.img", "rb").read()
    if flash[0x300000:0x400000] != image:
        sys.exit(f"board {k}")
PY

"$emu" --boards $boards --serial 'TVR%04d' -- "$tool" --json --device all --verify \
    --flashrbf 4 core.rbf core.rom >json.txt 2>err.txt
status=$?
no_report err.txt "under --json"
[[ $status == 0 ]] || { cat json.txt err.txt; fail "the run under --json exited with $status"; }

"$emu" --boards $boards --board 2 --signal-at 0x02:300:INT -- "$tool" --device all \
    --flashrbf 5 core.rbf >out.txt 2>err.txt
status=$?
no_report err.txt "after a signal"
[[ $status == 130 ]] || { cat out.txt err.txt; fail "the interrupted run exited with $status"; }
echo "four boards from one tovarctl, on a terminal, under --json and stopped by SIGINT; no ThreadSanitizer report"
