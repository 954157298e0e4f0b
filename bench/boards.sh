#!/usr/bin/env bash
# Programs the example core into 1, 2, 4 and 8 emulated boards at once (one tovarctl per
# board, chosen with --device, started 50 ms apart) and times each run, then the same boards
# from the threads of one process (tests/threads/parallel_boards: one library handle per
# board, each programming the core's slot image), then from one tovarctl (--device all, a
# thread per board: its wall time and CPU time against one board's); then, at the pace of
# a real full-speed board, times single operations next to their exchange count: reading,
# programming, comparing and erasing a slot.
# Usage: bench/boards.sh [BUILD_DIR]
#   FRAME_US: the pace of the parallel runs (default 6000); BOARDS: their board counts
#   (default "1 2 4 8"; empty: only the single operations); ONE_TOOL=1: only the runs of one
#   tovarctl for every board, and no single operations
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
emu="$build/emulator/usb/tovarin-emu"
tool="$build/tovarctl/tovarctl"
frame_us=${FRAME_US:-6000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$build/emulator/usb/tovarin-demo-core" core.rbf core.rom >/dev/null

# Slot 3 of an image programmed alone is the reference every parallel board must match.
"$emu" --flash ref.img -- "$tool" --flashrbf 3 core.rbf core.rom >/dev/null
dd if=ref.img of=ref.slot bs=1M skip=3 count=1 status=none

threads_program="$build/tests/threads/parallel_boards"
"$tool" --makeslot slot3.bin core.rbf core.rom >/dev/null

echo "Parallel programming of the example core at --frame-us $frame_us"
if [ -z "${ONE_TOOL:-}" ]; then
    echo "| Boards | Wall time | Slowest tovarctl | vs one board | Emulator CPU |"
    echo "|---|---|---|---|---|"
fi
one=""
threads_rows=""
all_rows=""
all_one=""
all_one_cpu=""
for n in ${BOARDS-1 2 4 8}; do
    # One tovarctl for all the boards: --device all, with one board chosen a run of one board.
    rm -f a*.img
    aflash='a%d.img'
    [ "$n" -gt 1 ] || aflash=a1.img
    "$emu" --boards "$n" --frame-us "$frame_us" --serial 'TVR%04d' --flash "$aflash" -- \
        /usr/bin/time -f "%e %U %S" -o all.time "$tool" --device all --flashrbf 3 core.rbf \
        core.rom >all.txt 2>&1 || { cat all.txt >&2; exit 1; }
    for k in $(seq 1 "$n"); do
        image="a$k.img"
        [ "$n" -gt 1 ] || image=a1.img
        dd if="$image" of=slot bs=1M skip=3 count=1 status=none
        cmp -s slot ref.slot || { echo "board $k (one tovarctl) does not hold the core" >&2; exit 1; }
    done
    read -r all_wall all_user all_sys <all.time
    all_cpu=$(echo "$all_user + $all_sys" | bc -l)
    [ -n "$all_one" ] || { all_one=$all_wall; all_one_cpu=$all_cpu; }
    all_rows+=$(printf '| %d | %.2f s | %.3f | %.2f s | %.2f |' "$n" "$all_wall" \
        "$(echo "$all_wall / $all_one" | bc -l)" "$all_cpu" \
        "$(echo "$all_cpu / $all_one_cpu" | bc -l)")$'\n'
    [ -z "${ONE_TOOL:-}" ] || continue
    rm -f b*.img t*.time
    # One board takes a plain name; several, a pattern with the board's number.
    flash='b%d.img'
    [ "$n" -gt 1 ] || flash=b1.img
    # The inner shell starts one tovarctl per board and waits for all of them; its script
    # is quoted so that it expands there.
    # shellcheck disable=SC2016
    /usr/bin/time -f "%e %U %S" -o emu.time "$emu" --boards "$n" --frame-us "$frame_us" \
        --flash "$flash" -- bash -c '
            tool=$1; n=$2
            # umockdev binds the socket behind each udev monitor to a name it unlinks first,
            # so libusb_init in two tools at the same instant can fail ("failed to enable
            # the udev monitor"); 50 ms apart, each is past it before the next starts.
            for k in $(seq 1 "$n"); do
                /usr/bin/time -f "%e %U %S" -o "t$k.time" \
                    "$tool" --device "1-$k" --flashrbf 3 core.rbf core.rom >"out$k.txt" 2>&1 &
                sleep 0.05
            done
            status=0
            for job in $(jobs -p); do wait "$job" || status=1; done
            [ "$status" -eq 0 ] || cat out*.txt >&2
            exit "$status"' _ "$tool" "$n"
    for k in $(seq 1 "$n"); do
        dd if="b$k.img" of=slot bs=1M skip=3 count=1 status=none
        cmp -s slot ref.slot || { echo "board $k does not hold the core" >&2; exit 1; }
    done
    read -r wall emu_user emu_sys <emu.time
    slowest=0; tools_cpu=0
    for k in $(seq 1 "$n"); do
        read -r e u s <"t$k.time"
        slowest=$(echo "if ($e > $slowest) $e else $slowest" | bc -l)
        tools_cpu=$(echo "$tools_cpu + $u + $s" | bc -l)
    done
    [ -n "$one" ] || one=$slowest
    # time(1) counts the emulator's children too: take the tools' own share out.
    emu_cpu=$(echo "$emu_user + $emu_sys - $tools_cpu" | bc -l)
    printf '| %d | %.2f s | %.2f s | %.3f | %.2f s (%.0f %% of the wall time) |\n' "$n" "$wall" \
        "$slowest" "$(echo "$slowest / $one" | bc -l)" "$emu_cpu" \
        "$(echo "100 * $emu_cpu / $wall" | bc -l)"
    [ -x "$threads_program" ] || continue
    # The same boards from one process: a thread and a library handle per board.
    rm -f p*.img
    pflash='p%d.img'
    [ "$n" -gt 1 ] || pflash=p1.img
    images=()
    for k in $(seq 1 "$n"); do images+=(slot3.bin); done
    /usr/bin/time -f "%e" -o threads.time "$emu" --boards "$n" --frame-us "$frame_us" \
        --flash "$pflash" -- "$threads_program" 3 "${images[@]}" >threads.txt
    for k in $(seq 1 "$n"); do
        image="p$k.img"
        [ "$n" -gt 1 ] || image=p1.img
        dd if="$image" of=slot bs=1M skip=3 count=1 status=none
        cmp -s slot ref.slot || { echo "board $k (threads) does not hold the core" >&2; exit 1; }
    done
    threads_wall=$(cat threads.time)
    threads_slowest=$(awk '{ if ($3 > s) s = $3 } END { print s }' threads.txt)
    threads_rows+=$(printf '| %d | %.2f s | %.2f s | %.2f s | %.3f |' "$n" "$threads_wall" \
        "$threads_slowest" "$wall" "$(echo "$threads_wall / $wall" | bc -l)")$'\n'
done
if [ -n "$all_rows" ]; then
    echo
    echo "The same boards from one tovarctl (--device all)"
    echo "| Boards | Wall time | vs one board | tovarctl's CPU | CPU vs one board |"
    echo "|---|---|---|---|---|"
    printf '%s' "$all_rows"
fi
[ -z "${ONE_TOOL:-}" ] || exit 0
if [ -n "$threads_rows" ]; then
    echo
    echo "The same boards from the threads of one process"
    echo "| Boards | Wall time | Slowest thread | Wall time, one tovarctl each | Threads vs processes |"
    echo "|---|---|---|---|---|"
    printf '%s' "$threads_rows"
fi

echo
echo "Single operations at --frame-us 1000 (a real full-speed board)"
echo "| Operation | Exchanges | Minimum (1 ms each + pauses) | Measured | tovarctl's CPU |"
echo "|---|---|---|---|---|"
head -c 1048576 /dev/urandom >full.bin
run() {  # label, then tovarctl's arguments; on an erased flash
    rm -f r.img
    measure "$@"
}
measure() {  # the same on the flash the previous row left
    local label=$1; shift
    rm -f report.txt
    /usr/bin/time -f "%e" -o op.time "$emu" --flash r.img --report report.txt --frame-us 1000 \
        -- /usr/bin/time -f "%U %S" -o tool.time "$tool" "$@" >/dev/null
    # Each packet takes a frame on the OUT endpoint and its reply one on the IN endpoint, which
    # overlap; the tool pauses 400 ms after each flash-access command and 1 ms per erase.
    local packets accesses erases
    packets=$(awk '$1 == "packets" {print $2}' report.txt)
    accesses=$(awk '$2 == "CMD_FLASH_ACCESS" {print $3}' report.txt)
    erases=$(awk '$2 == "CMD_FLASH_ERASE_SECTOR" {print $3}' report.txt)
    local user sys
    read -r user sys <tool.time
    printf '| %s | %d | %.2f s | %.2f s | %.2f s |\n' "$label" "$packets" \
        "$(echo "($packets + 400 * ${accesses:-0} + ${erases:-0}) / 1000" | bc -l)" \
        "$(cat op.time)" "$(echo "$user + $sys" | bc -l)"
}
# Starting the emulator and the tool and writing the image back cost the same in every row.
run "--addr 0 (the status query only)" --addr 0
run "--readslot 0 x.bin" --readslot 0 x.bin
run "--flashslot 0 (1 MiB of random bytes)" --flashslot 0 full.bin
run "--flashrbf 3 core.rbf core.rom" --flashrbf 3 core.rbf core.rom
# The rows below find the example core in slot 3, as the row above left it.
"$tool" --makeslot slot.bin core.rbf core.rom >/dev/null
measure "--compareslot 3 slot.bin" --compareslot 3 slot.bin
measure "--comparerbf 3 core.rbf core.rom" --comparerbf 3 core.rbf core.rom
measure "--eraseslot 3" --eraseslot 3
measure "--verify --eraseslot 3" --verify --eraseslot 3
