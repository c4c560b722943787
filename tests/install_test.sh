#!/bin/sh
# install_test.sh CMAKE BUILD_DIR: installs the build into a fresh prefix and
# checks the program, its second name, its interactive module and the desktop
# files.
set -u
cmake=$1 build=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "install_test: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log" >&2; rm -f "$prefix.log"; fail "cmake --install failed"; }
rm -f "$prefix.log"

for f in bin/sorvane share/man/man1/sorvane.1 share/applications/sorvane.desktop \
         share/mime/packages/sorvane-seg2.xml; do
  [ -f "$prefix/$f" ] || fail "missing $f"
done
[ -x "$prefix/bin/sorvane" ] || fail "bin/sorvane is not executable"
[ -L "$prefix/bin/sorvane_lubuntu16" ] || fail "bin/sorvane_lubuntu16 is not a symbolic link"
[ "$(readlink "$prefix/bin/sorvane_lubuntu16")" = sorvane ] || fail "bin/sorvane_lubuntu16 does not point to sorvane"
[ "$("$prefix/bin/sorvane_lubuntu16" --version)" = "Sorvane 1.01" ] || fail "installed program does not run"

# The interactive driver is a module in <libdir>/sorvane, found through the
# program's run path: without a display it gets as far as opening one.
module=$(find "$prefix" -name sorvane_interactive.so)
case $module in
  "$prefix"/lib*/sorvane/sorvane_interactive.so) ;;
  *) fail "sorvane_interactive.so is not in <libdir>/sorvane: ${module:-missing}" ;;
esac
err=$(env -u DISPLAY "$prefix/bin/sorvane" 2>&1 >/dev/null)
[ "$err" = "Error: Cannot open X display" ] || fail "installed program does not reach its module: $err"
err=$(env -u DISPLAY "$prefix/bin/sorvane_lubuntu16" x.sg2 2>&1 >/dev/null)
[ "$err" = "Error: Cannot open X display" ] || fail "second name does not reach the module: $err"

# So is the module of the modes that draw figures: it gets as far as the
# missing record.
[ -f "$(dirname "$module")/sorvane_figures.so" ] || fail "sorvane_figures.so is not beside $module"
err=$("$prefix/bin/sorvane" --figure "$prefix/x.png" "$prefix/none.sg2" 2>&1 >/dev/null)
[ "$err" = "Error: Cannot open input file: $prefix/none.sg2" ] || fail "installed program does not reach its figure module: $err"

grep -qx 'Exec=sorvane %f' "$prefix/share/applications/sorvane.desktop" || fail "desktop entry: Exec"
grep -qx 'MimeType=application/x-seg2;' "$prefix/share/applications/sorvane.desktop" || fail "desktop entry: MimeType"
grep -q '<glob pattern="\*.sg2"/>' "$prefix/share/mime/packages/sorvane-seg2.xml" || fail "mime: glob"
grep -q '<glob pattern="\*.seg2"/>' "$prefix/share/mime/packages/sorvane-seg2.xml" || fail "mime: .seg2 glob"

man=$prefix/share/man/man1/sorvane.1
if command -v groff >/dev/null 2>&1; then
  warnings=$(groff -man -Tutf8 -ww -z "$man" 2>&1)
  [ -z "$warnings" ] || fail "groff warnings: $warnings"
  text=$(groff -man -Tutf8 "$man" 2>/dev/null | sed 's/.\x08//g')
  for word in --version --info --pgm --ppm --curve --figure --map --contrast --size --traces --line --report \
              .sorvane_lastdir .quorrin_lastdir .dispersion.ppm "EXIT STATUS" SORVANE_THREADS sorvane_interactive.so; do
    printf '%s' "$text" | grep -q -- "$word" || fail "man page lacks $word"
  done
else
  echo "install_test: groff not found, man page not checked"
fi
if command -v xmllint >/dev/null 2>&1; then
  xmllint --noout "$prefix/share/mime/packages/sorvane-seg2.xml" || fail "mime XML is not well-formed"
fi
if command -v update-mime-database >/dev/null 2>&1; then
  update-mime-database "$prefix/share/mime" >/dev/null 2>&1 || fail "update-mime-database rejects the mime XML"
  grep -q 'application/x-seg2:\*\.sg2' "$prefix/share/mime/globs2" || fail "mime database lacks the .sg2 glob"
  grep -q 'application/x-seg2:\*\.seg2' "$prefix/share/mime/globs2" || fail "mime database lacks the .seg2 glob"
fi
if command -v desktop-file-validate >/dev/null 2>&1; then
  desktop-file-validate "$prefix/share/applications/sorvane.desktop" || fail "desktop entry is not valid"
fi
echo "install_test: ok"
