#!/bin/sh
# ZMODEM throughput of ostrel's sender and receiver at 115200 bps against lrzsz rz and sz,
# beside lrzsz sz -> rz over a line paced the same way, in the same run; host CPU of ours. Uses
# BUILD (default build/) as transfer_xmodem.sh does.
# shellcheck source=bench/xfer_driver.inc
. "$(dirname "$0")/xfer_driver.inc"
run_transfer_bench transfer_zmodem
