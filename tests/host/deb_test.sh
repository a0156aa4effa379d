#!/bin/sh
# make deb from a clean clone: the package builds, lintian reports nothing, and unpacked into a
# scratch root (dpkg -x) it holds every program with its manual page, pcsuite.7, the sample
# files, and valid desktop entries whose programs and icons are there; the unpacked openpic and
# walkshow, started from an empty folder, find their sample files. The clone is of the committed
# tree (HEAD).
# usage: deb_test.sh SOURCE_DIR JOBS
scratch=deb
# shellcheck source=tests/host/prologue.sh
. "$(dirname "$0")/prologue.sh"
source=$1 jobs=$2

git clone -q "$source" "$tmp/clone" || { echo "FAIL: git clone failed"; exit 1; }
make -s -C "$tmp/clone" deb JOBS="$jobs" > "$tmp/build.log" 2>&1 ||
  { tail -40 "$tmp/build.log"; echo "FAIL: make deb failed"; exit 1; }
deb=$(find "$tmp/clone/build/deb" -name "pcsuite_*.deb" 2>/dev/null | head -1)
[ -n "$deb" ] || { echo "FAIL: no pcsuite_*.deb in build/deb/"; exit 1; }

report=$(lintian "$deb" 2>/dev/null)
[ -z "$report" ] || fail "lintian: $report"
dpkg-deb -f "$deb" Recommends | grep -q libsdl2 || fail "SDL2 is not recommended"
dpkg-deb -f "$deb" Depends | grep -q libsdl2 && fail "SDL2 is a hard dependency"

root="$tmp/root"
dpkg -x "$deb" "$root" || { echo "FAIL: dpkg -x failed"; exit 1; }
usr="$root/usr"
for scd in "$source"/man/*.1.scd; do
  name=$(basename "$scd" .1.scd)
  [ -x "$usr/bin/$name" ] || fail "$name is not in /usr/bin"
  [ -f "$usr/share/man/man1/$name.1.gz" ] || fail "$name has no manual page"
done
[ -f "$usr/share/man/man7/pcsuite.7.gz" ] || fail "pcsuite.7 is not in the package"
for file in OPEN.PIC qs.cpr walk.cpr qsb.cpr; do
  [ -f "$usr/share/pcsuite/$file" ] || fail "the sample $file is not in /usr/share/pcsuite"
done
for program in openpic walkshow msglines msgcircles ostrel; do
  entry="$usr/share/applications/$program.desktop"
  [ -f "$entry" ] || { fail "$program has no desktop entry"; continue; }
  out=$(desktop-file-validate "$entry" 2>&1) || fail "$program.desktop: $out"
  exec=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  [ -x "$usr/bin/$exec" ] || fail "$program.desktop runs $exec, which is not in /usr/bin"
  icon=$(sed -n 's/^Icon=//p' "$entry")
  file "$usr/share/icons/hicolor/48x48/apps/$icon.png" | grep -q "PNG image data, 48 x 48" ||
    fail "$program.desktop: icon $icon is not a 48 x 48 PNG"
done
grep -q '^Terminal=true' "$usr/share/applications/ostrel.desktop" ||
  fail "ostrel's entry does not ask for a terminal"
for program in openpic walkshow msglines msgcircles; do
  grep -q '^Terminal=false' "$usr/share/applications/$program.desktop" ||
    fail "$program's entry asks for a terminal"
done

# From an empty folder the unpacked openpic and walkshow find their samples.
pic2png="$usr/bin/pic2png"
# shellcheck source=tests/host/installed_samples.sh
. "$(dirname "$0")/installed_samples.sh"
[ "$failed" -eq 0 ] && echo "make deb built a lintian-clean package that works unpacked"
exit "$failed"
