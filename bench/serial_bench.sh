#!/bin/sh
# The serial line's costs, with the driver on a pty line and a peer process at the far end:
#  - host CPU of an installed, idle port polled as the terminal polls it (goal: below 0.5%);
#  - host CPU while the line runs both ways at 9600 bps;
#  - latency from a byte written into the pty to com_receive returning it (115200 bps).
# Builds the probe program of tests/serial against the platform library of build/.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$top/build}
lib=$build/platform/libpc_platform.a
[ -f "$lib" ] || { echo "no $lib: run make first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++20 -O2 -I"$top" "$top/tests/serial/serial_probe.cpp" "$top/serial/serial.cpp" "$lib" \
    $(pkg-config --libs ncursesw) $(pkg-config --libs sdl2 2>/dev/null) \
    $(pkg-config --libs libpng zlib 2>/dev/null) -lutil -o "$work/serial_probe"
/usr/bin/python3 "$top/bench/serial_bench.py" "$work/serial_probe" "$work"
