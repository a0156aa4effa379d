#!/bin/sh
# Every program and tool answers --help and --version before anything else starts (no terminal,
# no window, a broken host setting); a tool refuses an unknown "--" option with one line and the
# usage, exit code 2, a program ignores it. Arguments: the programs and tools to try.
scratch=cmdline
# shellcheck source=tests/host/prologue.sh
. "$(dirname "$0")/prologue.sh"
cd "$tmp" || exit 1

for bin in "$@"; do
  name=$(basename "$bin")
  # A broken setting and no terminal: --help must not reach the start-up that would refuse them.
  rc=0; PC_DISPLAY=bogus PC_CLOCK=bogus "$bin" --help > out.txt 2> err.txt < /dev/null || rc=$?
  [ "$rc" -eq 0 ] || fail "$name --help ended with $rc: $(cat err.txt)"
  head -n 1 out.txt | grep -q "^usage: $name" || fail "$name --help starts '$(head -n 1 out.txt)'"
  grep -q -- "--version" out.txt || fail "$name --help does not list --version"
  [ -s err.txt ] && fail "$name --help wrote to standard error: $(cat err.txt)"

  rc=0; PC_DISPLAY=bogus "$bin" --version > out.txt 2> err.txt < /dev/null || rc=$?
  [ "$rc" -eq 0 ] || fail "$name --version ended with $rc"
  grep -Eq "^$name \(pcsuite\) [0-9]+\.[0-9]+\.[0-9]+$" out.txt ||
    fail "$name --version said '$(cat out.txt)'"

  case $name in
    ostrel | dravix | notavo | msglines | msgcircles | walkshow | openpic) ;;
    *) # A tool refuses an option it does not know.
      rc=0; "$bin" --bogus > out.txt 2> err.txt < /dev/null || rc=$?
      [ "$rc" -eq 2 ] || fail "$name --bogus ended with $rc, not 2"
      [ "$(sed -n 1p err.txt)" = "$name: unknown option --bogus" ] ||
        fail "$name --bogus said '$(sed -n 1p err.txt)'"
      sed -n 2p err.txt | grep -q "^usage: $name" || fail "$name --bogus gave no usage line"
      [ "$(wc -l < err.txt)" -eq 2 ] || fail "$name --bogus wrote more than the error and the usage"
      [ -s out.txt ] && fail "$name --bogus wrote to standard output" ;;
  esac
  # Only the options of the suite are answered: after a lone "--" nothing is an option.
  rc=0; PC_DISPLAY=bogus "$bin" -- --help > out.txt 2>&1 < /dev/null || rc=$?
  grep -q "^usage: $name" out.txt && [ "$rc" -eq 0 ] && fail "$name took --help after --"
done
# A program reads no command line (the savers only their switch): arguments it does not read
# change nothing. Each runs headless with and without them; screens, exit code and output match.
for bin in "$@"; do
  case $(basename "$bin") in
    make_sample_pic) "$bin" OPEN.PIC ;;
    make_scene_pictures) "$bin" . ;;
  esac
done
for bin in "$@"; do
  name=$(basename "$bin")
  case $name in
    openpic) keys='<wait 500><snap>x' code=0 ;;
    walkshow) keys='<wait 3000><snap><Esc>' code=0 ;;
    msglines | msgcircles) keys='hi<Enter><wait 1000><snap><Esc>' code=0 ;;
    ostrel | dravix | notavo) keys='<wait 500><snap>' code=124 ;;
    *) continue ;;
  esac
  printf '%s' "$keys" > keys.txt
  for args in "" "--palette" "extra --bogus -x"; do
    rm -f shot shot-*.png
    rc=0
    # shellcheck disable=SC2086 # the arguments are meant to split
    PC_DISPLAY=headless PC_CLOCK=virtual PC_KEYS=keys.txt PC_SCREEN=shot COM1=none \
      "$bin" $args > out.txt 2> err.txt < /dev/null || rc=$?
    [ "$rc" -eq "$code" ] || fail "$name $args ended with $rc, not $code: $(cat err.txt)"
    cat shot shot-*.png out.txt err.txt 2> /dev/null | cksum > "run-$name-${args:-none}"
    if [ -n "$args" ]; then
      cmp -s "run-$name-none" "run-$name-$args" || fail "$name $args ran otherwise than $name alone"
    elif [ "$code" -eq 0 ] && [ "$name" != msglines ] && [ "$name" != msgcircles ]; then
      ls shot-*.png > /dev/null 2>&1 || fail "$name showed no picture"
    fi
  done
done
[ "$failed" -eq 0 ] && echo "help, version and unknown options answered by $# programs and tools"
exit "$failed"
