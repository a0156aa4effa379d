#!/bin/sh
# XMODEM throughput of ostrel's transfers at 9600 bps against lrzsz, beside lrzsz sx -> rx over
# a line paced the same way; host CPU per transferred KB. Uses BUILD (default build/): its
# bin/xfer_driver when it was built with the tests, else one linked here from its libraries.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$top/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
driver=$build/bin/xfer_driver
if [ ! -x "$driver" ]; then
  for lib in transfer/libtransfer.a serial/libserial.a terminal/libterminal.a platform/libpc_platform.a; do
    [ -f "$build/$lib" ] || { echo "no $build/$lib: run make first" >&2; exit 1; }
  done
  driver=$work/xfer_driver
  # shellcheck disable=SC2046 # the pkg-config flags are meant to split into words
  g++ -std=c++20 -O2 -I"$top" "$top/tests/transfer/xfer_driver.cpp" \
      "$build/transfer/libtransfer.a" "$build/serial/libserial.a" "$build/terminal/libterminal.a" \
      "$build/transfer/libtransfer.a" "$build/platform/libpc_platform.a" \
      $(pkg-config --libs ncursesw) $(pkg-config --libs sdl2 2>/dev/null) \
      $(pkg-config --libs libpng zlib 2>/dev/null) -lutil -o "$driver"
fi
g++ -std=c++20 -O2 "$top/bench/wake_cost.cpp" -o "$work/wake_cost"
WAKE_US=$("$work/wake_cost") /usr/bin/python3 "$top/bench/transfer_xmodem.py" "$driver" \
    "$top/tests/transfer/peers.py" "${SIZE:-65536}"
