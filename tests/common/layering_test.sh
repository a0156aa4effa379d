#!/bin/sh
# The layering check itself: it passes on a copy of the tree, and fails, naming the file, on each
# planted fault (an include that goes up, a .cpp at the top of platform/, a header no folder
# implements, a program reaching a sub-folder or a program folder it does not build on).
# Usage: layering_test.sh SOURCE_DIR
set -u
top=$1
check=$top/tools/check/layering
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0

fresh_copy() {
    rm -rf "$scratch/tree"
    mkdir "$scratch/tree"
    (cd "$top" && tar cf - --exclude=build --exclude=.git platform serial screen terminal transfer \
        printcodes messages picview savers scene tools 2>/dev/null) | (cd "$scratch/tree" && tar xf -)
}

# plant FILE LINE: adds the include line at the top of FILE in the copy.
plant() {
    { echo "$2"; cat "$scratch/tree/$1"; } > "$scratch/tree/$1.new"
    mv "$scratch/tree/$1.new" "$scratch/tree/$1"
}

fresh_copy
if ! out=$("$check" "$scratch/tree" 2>&1); then
    echo "FAIL the check fails on the tree itself:"
    echo "$out"
    failed=1
else
    echo "ok   passes on the tree"
fi

# name|file to change|line planted at its top ("" : the file is created empty)|text the report names
while IFS='|' read -r name file line expect; do
    [ -n "$name" ] || continue
    fresh_copy
    if [ -n "$line" ]; then plant "$file" "$line"; else : > "$scratch/tree/$file"; fi
    if out=$("$check" "$scratch/tree" 2>&1); then
        echo "FAIL $name: the check passed"
        failed=1
    elif ! echo "$out" | grep -qF "$expect"; then
        echo "FAIL $name: the report does not name $expect:"
        echo "$out"
        failed=1
    else
        echo "ok   $name"
    fi
done <<'CASES'
core includes a sub-folder above it|platform/core/clock.cpp|#include "platform/display/display.h"|platform/core/clock.cpp:1
core includes a top header the console implements|platform/core/video.cpp|#include "platform/console.h"|platform/core/video.cpp:1
serial includes the modem|platform/serial/uart.cpp|#include "platform/modem/modem_factory.h"|platform/serial/uart.cpp:1
a top header includes one implemented above it|platform/video.h|#include "platform/start.h"|platform/video.h:1
the display includes start-up|platform/display/display.cpp|#  include "platform/host/keyscript.h"|platform/display/display.cpp:1
a .cpp at the top of platform/|platform/stray.cpp||platform/stray.cpp
a header no folder implements|platform/stray.h||platform/stray.h
a program includes a sub-folder|savers/msglines.cpp|#include "platform/core/events.h"|savers/msglines.cpp:1
the transfers include the terminal|transfer/menu.cpp|#include "terminal/ostrel.h"|transfer/menu.cpp:1
CASES
exit "$failed"
