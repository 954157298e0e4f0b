#!/usr/bin/env bash
# Usage: parallel_boards_test.sh TOVARIN_EMU PARALLEL_BOARDS
# Eight threads of one process, a handle each, program eight different images into eight
# emulated boards with --verify, under ThreadSanitizer: no report, every thread succeeds, and
# each board's whole flash is erased but for its own image in slot 3.
set -uo pipefail
emu=$1 program=$2
boards=8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fail() {
    echo "FAIL: $*"
    exit 1
}

erased_flash() { head -c $((16 << 20)) /dev/zero | tr '\0' '\377'; }
images=()
for k in $(seq 1 $boards); do
    # Lengths that end inside a sector, and a run of erased bytes for the programming to skip.
    head -c $((60000 + k * 997)) /dev/urandom >image$k.bin
    head -c 3000 /dev/zero | tr '\0' '\377' | dd of=image$k.bin bs=1 seek=$((k * 1000)) conv=notrunc status=none
    images+=(image$k.bin)
done

TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1" \
    "$emu" --boards $boards --flash 'board%d.img' -- "$program" --verify 3 "${images[@]}" \
    >out.txt 2>err.txt
status=$?
if grep -q ThreadSanitizer err.txt; then
    cat err.txt
    fail "ThreadSanitizer reported (status $status)"
fi
[[ $status == 0 ]] || { cat out.txt err.txt; fail "parallel_boards exited with $status"; }
[[ $(grep -c ' ok ' out.txt) == "$boards" ]] || { cat out.txt; fail "not every board was programmed"; }

for k in $(seq 1 $boards); do
    erased_flash >expected.img
    dd if=image$k.bin of=expected.img bs=1 seek=$((3 << 20)) conv=notrunc status=none
    cmp -s board$k.img expected.img || fail "board $k's flash is not its image in slot 3 on an erased flash"
done
echo "$boards boards programmed from $boards threads of one process; no ThreadSanitizer report; each flash holds its own image"
