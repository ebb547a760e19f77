#!/usr/bin/env bash
# `cmake --install --strip` into a scratch prefix: both programs in bin
# without their symbol tables, a manual page for each in share/man/man1 that
# formats without a warning, the bash completion of each, and the installed
# programs answer --version and --help; the static installer in a folder of
# its own, where the installed dral-medium finds it.
# Usage: cmake_install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
src=$(cd "$2" && pwd)
prefix=$(mktemp -d /tmp/dral-install-test-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" --strip >/dev/null
for prog in zub dral-install; do
  [ -x "$prefix/bin/$prog" ] || fail "bin/$prog is not installed"
  ! readelf -S "$prefix/bin/$prog" | grep -q '\.symtab' || fail "bin/$prog is installed with its symbols"
  [ -f "$prefix/share/bash-completion/completions/$prog" ] ||
    fail "share/bash-completion/completions/$prog is not installed"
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

# dral-install: --version, --help and its manual page, from the installed copy.
[ -f "$prefix/share/man/man1/dral-install.1" ] || fail "share/man/man1/dral-install.1 is not installed"
out=$(cd / && "$prefix/bin/dral-install" --version </dev/null) || fail "dral-install --version failed"
[[ "$out" =~ ^dral-install\ [0-9]+\.[0-9]+\.[0-9]+ ]] || fail "dral-install --version said: $out"
(cd / && "$prefix/bin/dral-install" --help </dev/null) | grep -q -- '--unattended' || fail "dral-install --help lists no --unattended"
# The installed program has no medium beside it: it says so and how to name
# one, in both modes, before any screen.
for mode in --unattended ""; do
  set +e
  said=$(cd / && "$prefix/bin/dral-install" $mode ${mode:+--accept-licence} </dev/null 2>&1 >/dev/null)
  status=$?
  set -e
  [ "$status" = 1 ] || fail "dral-install ${mode:-(dialogue)} without a medium: status $status"
  [ "$said" = "dral-install: no installation medium (DRALDATA.ZUB, install.ml) in $prefix/bin, the installer's own folder; name one with --medium DIR" ] ||
    fail "dral-install ${mode:-(dialogue)} without a medium said: $said"
done
# The static installer (not in a sanitizer build) is no program in bin: the
# installed dral-medium puts it onto the media it makes.
if [ -f "$build/installer/dral-install-static" ]; then
  static=$prefix/libexec/dral-installer/dral-install-static
  [ -x "$static" ] || fail "libexec/dral-installer/dral-install-static is not installed"
  [ ! -e "$prefix/bin/dral-install-static" ] || fail "dral-install-static is installed in bin"
  mkdir "$prefix/product"
  echo "terms" >"$prefix/product/license.doc"
  (cd / && "$prefix/bin/dral-medium" build --languages "$src/examples/install.ml" "$prefix/product" "$prefix/medium" \
    >/dev/null) || fail "the installed dral-medium made no medium"
  cmp -s "$static" "$prefix/medium/INSTALL" || fail "the medium's INSTALL is not libexec/dral-installer/dral-install-static"
fi
echo "install test: passed"
