#!/bin/sh
# The serial line's costs, with the driver on a pty line and a peer process at the far end:
#  - host CPU of an installed, idle port polled as the terminal polls it (goal: below 0.5%);
#  - host CPU while the line runs both ways at 9600 bps;
#  - latency from a byte written into the pty to com_receive returning it (115200 bps).
# Builds the probe program of tests/serial against the platform library of build/.
set -e
. "$(dirname "$0")/probe_build.inc"
build_probe serial_probe "$top/tests/serial/serial_probe.cpp" "$top/serial/serial.cpp"
/usr/bin/python3 "$top/bench/serial_bench.py" "$work/serial_probe" "$work"
