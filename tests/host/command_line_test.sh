#!/bin/sh
# Every program and tool answers --help and --version before anything else starts (no terminal,
# no window, a broken host setting), and refuses an unknown "--" option with one line and the
# usage, exit code 2. Arguments: the programs and tools to try.
set -u
tmp=$(mktemp -d /tmp/host_cmdline_XXXXXX)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
failed=0
fail() { echo "FAIL: $*"; failed=1; }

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

  rc=0; "$bin" --bogus > out.txt 2> err.txt < /dev/null || rc=$?
  [ "$rc" -eq 2 ] || fail "$name --bogus ended with $rc, not 2"
  [ "$(sed -n 1p err.txt)" = "$name: unknown option --bogus" ] ||
    fail "$name --bogus said '$(sed -n 1p err.txt)'"
  sed -n 2p err.txt | grep -q "^usage: $name" || fail "$name --bogus gave no usage line"
  [ "$(wc -l < err.txt)" -eq 2 ] || fail "$name --bogus wrote more than the error and the usage"
  [ -s out.txt ] && fail "$name --bogus wrote to standard output"
  # Only the options of the suite are answered: after a lone "--" nothing is an option.
  rc=0; PC_DISPLAY=bogus "$bin" -- --help > out.txt 2>&1 < /dev/null || rc=$?
  grep -q "^usage: $name" out.txt && [ "$rc" -eq 0 ] && fail "$name took --help after --"
done
[ "$failed" -eq 0 ] && echo "help, version and unknown options answered by $# programs and tools"
exit "$failed"
