#!/bin/sh
# The converter programs as a user runs them: the sample picture goes PNG and back unchanged,
# in every palette; bad arguments and bad files get a clear message and a failing exit code.
# usage: tools_test.sh MAKE_SAMPLE_PIC PNG2PIC PIC2PNG PNG2CPR CPR2PNG
set -eu
make_pic=$1 png2pic=$2 pic2png=$3 png2cpr=$4 cpr2png=$5
tmp=$(mktemp -d /tmp/graphics_tools_XXXXXX)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
fail() { echo "FAIL: $*"; exit 1; }

"$make_pic" OPEN.PIC
[ "$(wc -c < OPEN.PIC)" -eq 16384 ] || fail "the sample is not 16384 bytes"
for opts in "" "--palette 0" "--palette 1 --high" "--palette 0 --high --background 1"; do
  # shellcheck disable=SC2086
  "$pic2png" $opts OPEN.PIC pic.png
  # shellcheck disable=SC2086
  "$png2pic" $opts pic.png back.pic
  cmp -s OPEN.PIC back.pic || fail "round trip with '$opts' changed the picture"
  # shellcheck disable=SC2086
  "$png2pic" --dither $opts pic.png dithered.pic
  cmp -s OPEN.PIC dithered.pic || fail "dithering with '$opts' changed a palette-only picture"
done
echo "round trips exact in four palettes"

# expect CODE TEXT command...: exit code CODE and TEXT in the message.
expect() {
  code=$1 text=$2; shift 2
  rc=0; "$@" > out.txt 2>&1 || rc=$?
  [ "$rc" -eq "$code" ] || fail "$* ended with $rc, not $code: $(cat out.txt)"
  grep -q -- "$text" out.txt || fail "$* said '$(cat out.txt)', without '$text'"
}
head -c 16383 OPEN.PIC > short.pic
printf 'not a png' > text.png
expect 1 "16383 bytes" "$pic2png" short.pic x.png
expect 1 "cannot open" "$pic2png" missing.pic x.png
expect 1 "not a PNG" "$png2pic" text.png x.pic
mkdir pictures
expect 1 "pictures is a folder" "$png2pic" pictures x.pic
expect 2 "takes a number from 0 to 1" "$png2pic" --palette 2 pic.png x.pic
expect 2 "takes a number from 0 to 15" "$pic2png" --background x OPEN.PIC x.png
expect 2 "unknown option" "$png2pic" --sharpen pic.png x.pic
expect 2 "usage" "$pic2png" OPEN.PIC
[ ! -e x.png ] && [ ! -e x.pic ] || fail "a failed conversion left a file behind"

# Files that cannot be read, for both readers of the tools: the reason, and no wait on a FIFO
# that nobody writes to.
mkfifo fifo
for reader in "$pic2png" "$cpr2png"; do
  expect 1 "cannot open missing: No such file" "$reader" missing x.png
  expect 1 "cannot open pictures: a folder" "$reader" pictures x.png
  expect 1 "cannot open fifo: a FIFO that nobody writes to" timeout 20 "$reader" fifo x.png
done
# A write that fails leaves what was there and no part file; a file beside the target of a
# name like the one written first is not touched.
"$pic2png" OPEN.PIC pic.png
"$png2pic" pic.png back.pic
"$png2cpr" --palette 1 pic.png back.cpr
for out in back.pic back.cpr; do
  printf 'keep' > "$out.tmp"
  case $out in *.pic) writer=$png2pic ;; *) writer="$png2cpr --palette 1" ;; esac
  mkdir "new$out"
  # shellcheck disable=SC2086
  expect 1 "cannot write new$out: Is a directory" $writer pic.png "new$out"
  [ -d "new$out" ] && [ -z "$(ls -A "new$out")" ] || fail "the folder new$out was changed"
  # shellcheck disable=SC2086
  expect 1 "cannot write nowhere/$out: No such file" $writer pic.png "nowhere/$out"
  cp "$out" before
  # shellcheck disable=SC2086
  $writer pic.png "$out"
  cmp -s before "$out" && [ "$(cat "$out.tmp")" = keep ] || fail "rewriting $out changed more"
done
[ -z "$(find . -name '*[0-9]-[0-9]*.tmp')" ] || fail "a part file was left: $(ls)"
echo "bad arguments and files refused clearly"
