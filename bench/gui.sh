#!/usr/bin/env bash
# The window against tovarctl at a real board's pace (--frame-us 1000), side by side in one
# run, alternating: programming the example core into slot 3 with verify, and the start to a
# filled slot map against the board's own exchanges for it (status and sixteen headers, which
# is what `tovarctl --info` exchanges). Each board's slot 3 is checked against tovarctl's.
# Usage: bench/gui.sh [BUILD_DIR]    RUNS: runs of each (default 3)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
emu="$build/emulator/usb/tovarin-emu"
tool="$build/tovarctl/tovarctl"
bench="$build/bench/gui_bench"
runs=${RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$build/emulator/usb/tovarin-demo-core" core.rbf core.rom >/dev/null
export QT_QPA_PLATFORM=offscreen XDG_DATA_HOME=$work/data

now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >tool.times; : >base.times; : >info.times; : >window.times; : >map.times
for run in $(seq 1 "$runs"); do
    rm -f t.img w.img
    start=$(now)
    "$emu" --frame-us 1000 --flash t.img -- "$tool" --quiet --verify --flashrbf 3 core.rbf core.rom >/dev/null
    echo "$(now) - $start" | bc -l >>tool.times
    start=$(now)
    "$emu" --frame-us 1000 -- "$tool" --quiet --addr 0 >/dev/null
    echo "$(now) - $start" | bc -l >>base.times
    start=$(now)
    "$emu" --frame-us 1000 --report info.txt -- "$tool" --quiet --info >/dev/null
    echo "$(now) - $start" | bc -l >>info.times
    "$emu" --frame-us 1000 --flash w.img -- "$bench" 3 "$work/core.rbf" "$work/core.rom" >window.txt
    awk '/^programming:/ { print $2 }' window.txt >>window.times
    awk '/^start to slot map:/ { print $5 }' window.txt >>map.times
    cmp -s t.img w.img || { echo "the window's flash differs from tovarctl's" >&2; exit 1; }
    echo "run $run: tovarctl $(tail -n 1 tool.times) s, its start-up $(tail -n 1 base.times) s, window $(tail -n 1 window.times) s" >&2
done
tool=$(median <tool.times); base=$(median <base.times); info=$(median <info.times)
window=$(median <window.times); map=$(median <map.times)
info_packets=$(awk '$1 == "packets" {print $2}' info.txt)
echo "Programming the example core into slot 3 with verify at --frame-us 1000 (medians of $runs)"
echo "| Run | Time | Window vs this |"
echo "|---|---|---|"
printf '| tovarctl --quiet --verify --flashrbf 3, the whole run | %.2f s | %.4f |\n' "$tool" "$(echo "$window / $tool" | bc -l)"
printf '| the same less its start-up (tovarctl --addr 0: %.2f s) | %.2f s | %.4f |\n' "$base" "$(echo "$tool - $base" | bc -l)" "$(echo "$window / ($tool - $base)" | bc -l)"
printf '| the window: confirmation to result | %.2f s | |\n' "$window"
echo
echo "Start to a filled slot map (medians of $runs)"
printf '| tovarctl --info, the whole run (%d packets: status and sixteen headers) | %.3f s |\n' "$info_packets" "$info"
printf '| the window: its start to sixteen slots read | %.3f s (%.3f s more) |\n' "$map" "$(echo "$map - $info" | bc -l)"
