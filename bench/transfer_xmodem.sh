#!/bin/sh
# XMODEM throughput of ostrel's transfers at 9600 and 115200 bps (RATES) against lrzsz, beside
# lrzsz sx -> rx over a line paced the same way; host CPU and wake-ups per line byte. Uses BUILD
# (default build/): its bin/xfer_driver when it was built with the tests, else one linked here
# from its libraries.
# shellcheck source=bench/xfer_driver.inc
. "$(dirname "$0")/xfer_driver.inc"
g++ -std=c++20 -O2 "$top/bench/wake_cost.cpp" -o "$work/wake_cost"
WAKE_US=$("$work/wake_cost")
PTY_WRITE_US=$("$work/wake_cost" pty)
export WAKE_US PTY_WRITE_US
run_transfer_bench transfer_xmodem
