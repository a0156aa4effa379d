#!/bin/sh
# Kermit throughput of ostrel's sender and receiver at 115200 bps against C-Kermit's kermit -r
# and kermit -s, beside kermit -s -> kermit -r over a line paced the same way, in the same run;
# host CPU per byte of ours and of each kermit. Uses BUILD (default build/) as
# transfer_xmodem.sh does.
# shellcheck source=bench/xfer_driver.inc
. "$(dirname "$0")/xfer_driver.inc"
run_transfer_bench transfer_kermit
