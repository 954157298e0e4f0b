#!/usr/bin/env bash
# A programming run of tovarin-gui driven through AT-SPI alone (atspi_program.py, Debian's
# python3-pyatspi), on an emulated board under a real X server, in a D-Bus session of its own;
# then slot 3 of the board's flash is checked against the slot image computed here.
# usage: dbus-run-session -- xvfb-run -a atspi-test.sh TOVARIN_EMU TOVARIN_GUI DEMO_CORE
set -euo pipefail
emu=$1 gui=$2 demo_core=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'kill "${bus:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
"$demo_core" core.rbf core.rom >/dev/null
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 QT_QPA_PLATFORM=xcb
export XDG_DATA_HOME=$work/data
/usr/libexec/at-spi-bus-launcher --launch-immediately &
bus=$!
sleep 1
# An erased flash but for a core in slot 5.
head -c $((16 << 20)) /dev/zero | tr '\0' '\377' >board.img
/usr/bin/python3 "$here/slot_image.py" old core.rbf - board.img 5
"$emu" --flash board.img -- bash -c '
    "$1" & gui=$!
    /usr/bin/python3 "$2" "$PWD/core.rbf" "$PWD/core.rom"; status=$?
    [ $status -eq 0 ] || kill "$gui"
    wait "$gui"
    exit $status' _ "$gui" "$here/atspi_program.py"
/usr/bin/python3 "$here/slot_image.py" check core.rbf core.rom board.img 3
# The record of writes holds the run, in the user's data folder.
grep -q '"result":"ok"' "$XDG_DATA_HOME/tovarin-gui/writes.jsonl"
echo "AT-SPI run: slot 3 holds the core's slot image; the record has the write"
