#!/usr/bin/env bash
# The install targets: `make install DESTDIR=... PREFIX=/usr` puts every file
# in its place under DESTDIR, the manual page renders without a warning, and
# the installed program runs; `cmake --install` honours --prefix and DESTDIR
# the same way.
#
# Usage: install_check.sh (from anywhere; uses the repository's build/).
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $1"
  failures=$((failures + 1))
}

files="bin/talvo share/man/man1/talvo.1 share/doc/talvo/guide.md share/doc/talvo/README.md
share/doc/talvo/examples/discrete.tv share/vim/vimfiles/syntax/talvo.vim
share/vim/vimfiles/ftdetect/talvo.vim share/talvo/talvo.tmLanguage.json"

if ! make -C "$root" --no-print-directory install DESTDIR="$tmp/make" PREFIX=/usr >"$tmp/make.log" 2>&1; then
  fail "make install failed"
  tail -20 "$tmp/make.log"
fi
for f in $files; do
  [ -f "$tmp/make/usr/$f" ] || fail "make install: no usr/$f"
done
[ -x "$tmp/make/usr/bin/talvo" ] || fail "the installed program is not executable"
for f in syntax/talvo.vim ftdetect/talvo.vim; do
  cmp -s "$root/build/syntax/$f" "$tmp/make/usr/share/vim/vimfiles/$f" || fail "installed $f differs from the generated one"
done

# The manual page: no warning from groff at the strictest level.
if command -v groff >/dev/null 2>&1; then
  groff -man -ww -Tutf8 -P-cbou "$tmp/make/usr/share/man/man1/talvo.1" >"$tmp/page.txt" 2>"$tmp/groff.err"
  [ -s "$tmp/groff.err" ] && fail "groff warns: $(head -5 "$tmp/groff.err")"
  for section in NAME SYNOPSIS OPTIONS DIRECTIVES "KERNEL MODE" "EXIT STATUS" ENVIRONMENT FILES EXAMPLES; do
    grep -q "^$section" "$tmp/page.txt" || fail "the manual page has no $section section"
  done
else
  fail "groff is not installed (make test-deps installs it)"
fi

# The installed program: --version is exactly what !version prints.
want=$(printf '!version\n' | "$root/build/talvo" -b | head -1)
got=$("$tmp/make/usr/bin/talvo" --version)
[ "$?" -eq 0 ] || fail "the installed talvo --version did not exit with 0"
[ -n "$want" ] && [ "$got" = "$want" ] || fail "--version gives '$got', !version '$want'"

# cmake --install with its own prefix and DESTDIR.
if ! DESTDIR="$tmp/cmake" cmake --install "$root/build" --prefix /opt/talvo >"$tmp/cmake.log" 2>&1; then
  fail "cmake --install failed"
  tail -20 "$tmp/cmake.log"
fi
for f in $files; do
  [ -f "$tmp/cmake/opt/talvo/$f" ] || fail "cmake --install: no opt/talvo/$f"
done

if [ "$failures" -eq 0 ]; then
  echo "install: passed"
  exit 0
fi
echo "install: $failures failed"
exit 1
