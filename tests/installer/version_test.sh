#!/bin/bash
# dral-install --version: the installer's version, and the product's beside
# it when the medium's description gives one; a description it cannot use
# is said so, status 1.
# Usage: version_test.sh <installer>
set -u
installer=$1
source "$(dirname "$0")/../check_lib.sh"

# version MEDIUM: the output of --version with that medium, status in $status.
version() {
    out=$(HOME="$work" "$installer" --version --medium "$1" 2>"$work/err")
    status=$?
}

mkdir "$work/plain" "$work/acme" "$work/broken"
version "$work/plain"
own=$out
[ "$status" = 0 ] && [[ "$own" == "dral-install "* ]] && [ "$(wc -l <<<"$own")" = 1 ] ||
    fail "no description: $status '$out'"

printf '[product]\nversion = 2.5 beta\n' >"$work/acme/install.ini"
version "$work/acme"
[ "$status" = 0 ] && [ "$out" = "$own"$'\nproduct version 2.5 beta' ] ||
    fail "product version: $status '$out'"

printf '[product]\nversion = 2\nversion = 3\n' >"$work/broken/install.ini"
version "$work/broken"
[ "$status" = 1 ] && [ "$(cat "$work/err")" = "dral-install: install.ini:3: version: given twice (an indented line continues the value before it)" ] ||
    fail "broken description: $status '$(cat "$work/err")'"

check_lib_finish version
