#!/bin/sh
# Kermit throughput of ostrel's sender and receiver at 115200 bps against C-Kermit's kermit -r
# and kermit -s, beside kermit -s -> kermit -r over a line paced the same way, in the same run;
# host CPU per byte of ours and of each kermit. Uses BUILD (default build/) as
# transfer_xmodem.sh does.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$top/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=bench/xfer_driver.inc
. "$top/bench/xfer_driver.inc"
/usr/bin/python3 "$top/bench/transfer_kermit.py" "$driver" "$top/tests/transfer/peers.py" \
    "${SIZE:-65536}"
