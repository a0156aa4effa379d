#!/bin/sh
# make install and make uninstall as a packager runs them (DESTDIR holding a space, PREFIX=/usr):
# programs, manual pages and sample files in their places under that tree; every page renders
# without a warning and has a NAME line; the installed openpic, started from an empty folder,
# shows the installed sample picture; the uninstall removes everything there and leaves alone
# the tree the DESTDIR's first word names. make's configure and build steps are skipped: a
# cmake first on PATH passes only --install on to the real one, for this build.
# usage: install_test.sh BUILD_DIR SOURCE_DIR PIC2PNG
scratch=install
# shellcheck source=tests/host/prologue.sh
. "$(dirname "$0")/prologue.sh"
build=$1 source=$2 pic2png=$3

mkdir "$tmp/path"
{
  echo '#!/bin/sh'
  echo '[ "$1" = "--install" ] || exit 0'
  echo 'shift 2'
  echo "exec '$(command -v cmake)' --install '$build' \"\$@\""
} > "$tmp/path/cmake"
chmod +x "$tmp/path/cmake"
mkdir -p "$tmp/pkg/usr/share/pcsuite"
touch "$tmp/pkg/usr/share/pcsuite/keep"
dest="$tmp/pkg root"
PATH="$tmp/path:$PATH" make -s -C "$source" -o deps install PREFIX=/usr DESTDIR="$dest" \
  > "$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; fail "make install failed"; exit 1; }
usr="$dest/usr"
for p in ostrel dravix notavo openpic png2pic pic2png; do
  [ -x "$usr/bin/$p" ] || fail "$p is not in bin"
done
for bin in "$usr"/bin/*; do
  name=$(basename "$bin")
  [ -f "$usr/share/man/man1/$name.1" ] || fail "$name has no manual page"
done
[ -f "$usr/share/man/man7/pcsuite.7" ] || fail "pcsuite.7 is not installed"
[ -f "$usr/share/pcsuite/OPEN.PIC" ] || fail "the sample OPEN.PIC is not installed"

for page in "$usr"/share/man/man1/*.1 "$usr"/share/man/man7/pcsuite.7; do
  name=$(basename "$page" | sed 's/\.[17]$//')
  warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 > "$tmp/page.txt")
  [ -z "$warnings" ] || fail "$name: man -l warns: $warnings"
  grep -q "^NAME" "$tmp/page.txt" || fail "$name: no NAME section"
  lexgrog "$page" 2>&1 | grep -q "\"$name - " || fail "$name: lexgrog finds no whatis line"
done

# From an empty folder the installed openpic and walkshow find their samples.
# shellcheck source=tests/host/installed_samples.sh
. "$(dirname "$0")/installed_samples.sh"

make -s -C "$source" uninstall PREFIX=/usr DESTDIR="$dest" > /dev/null || fail "uninstall failed"
left=$(find "$dest" -type f)
[ -z "$left" ] || fail "uninstall left: $left"
[ -f "$tmp/pkg/usr/share/pcsuite/keep" ] || fail "uninstall removed files outside DESTDIR"
[ "$(ls "$tmp/pkg")" = usr ] || fail "make install wrote outside DESTDIR: $(ls "$tmp/pkg")"
[ "$failed" -eq 0 ] && echo "installed, shown from an empty folder and removed again"
exit "$failed"
