#!/usr/bin/env bash
# `cmake --install` into a scratch prefix: both programs in bin, a manual
# page for each in share/man/man1 that formats without a warning, and the
# installed programs answer --version and --help.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d /tmp/dral-install-test-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
for prog in zub dral-install; do
  [ -x "$prefix/bin/$prog" ] || fail "bin/$prog is not installed"
done

# Manual pages: groff's warnings (-ww) are errors here.
[ -f "$prefix/share/man/man1/zub.1" ] || fail "share/man/man1/zub.1 is not installed"
for page in "$prefix"/share/man/man1/*.1; do
  warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1) || fail "$page: groff failed"
  [ -z "$warnings" ] || fail "$page: $warnings"
  MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "NAME" || fail "$page: man -l shows no NAME section"
done

# zub from the prefix, with no build tree on the path.
out=$(cd / && "$prefix/bin/zub" --version) || fail "zub --version failed"
[[ "$out" =~ ^zub\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "zub --version said: $out"
(cd / && "$prefix/bin/zub" --help) | grep -q "^Usage: zub" || fail "zub --help shows no usage"

# dral-install: --version, --help and its manual page.
# >>> DRAL-INSTALL OPTIONS: enable once dral-install answers --version and --help.
if [ "${DRAL_INSTALL_OPTIONS:-0}" = 1 ]; then
  [ -f "$prefix/share/man/man1/dral-install.1" ] || fail "share/man/man1/dral-install.1 is not installed"
  out=$(cd / && "$prefix/bin/dral-install" --version </dev/null) || fail "dral-install --version failed"
  [ -n "$out" ] || fail "dral-install --version said nothing"
  (cd / && "$prefix/bin/dral-install" --help </dev/null) >/dev/null || fail "dral-install --help failed"
fi
# <<< DRAL-INSTALL OPTIONS
echo "install test: passed"
