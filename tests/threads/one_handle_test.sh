#!/usr/bin/env bash
# Usage: one_handle_test.sh TOVARIN_EMU ONE_HANDLE
# Callbacks that call back into their own handle, a close from a callback, and three threads
# on one handle (tests/threads/one_handle.cpp), on an emulated board: no sanitizer report, every
# call right, and the flash erased but for slot 9 and the last image written into slot 2.
set -uo pipefail
emu=$1 program=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fail() {
    echo "FAIL: $*"
    exit 1
}

TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1" \
    "$emu" --flash flash.img --report report.txt -- "$program" "$work" >out.txt 2>err.txt
status=$?
if grep -q -e ThreadSanitizer -e AddressSanitizer -e 'runtime error' err.txt; then
    cat err.txt
    fail "a sanitizer reported (status $status)"
fi
[[ $status == 0 ]] || { cat out.txt err.txt; fail "one_handle exited with $status"; }
grep -q 'violations 0' report.txt || { cat report.txt; fail "the board saw a protocol violation"; }

# The expected flash, built here: erased, slot 9's sector, and the last image in slot 2 with
# its last sector padded.
head -c $((16 << 20)) /dev/zero | tr '\0' '\377' >expected.img
dd if=slot9.bin of=expected.img bs=1 seek=$((9 << 20)) conv=notrunc status=none
size=$(stat -c %s last.bin)
head -c $(((size + 65535) / 65536 * 65536)) /dev/zero | tr '\0' '\377' |
    dd of=expected.img bs=1 seek=$((2 << 20)) conv=notrunc status=none
dd if=last.bin of=expected.img bs=1 seek=$((2 << 20)) conv=notrunc status=none
cmp -s flash.img expected.img || fail "the flash is not what the successful writes left"
cat out.txt
