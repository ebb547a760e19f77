#!/bin/bash
# Makes the locales of other character sets that the terminal tests read
# through LOCPATH, in the folder given (the system's locales are left alone):
# Latin-1 (single bytes) and EUC-JP (several bytes a character). Without
# localedef or its sources nothing is made, and the tests that need them
# say so and skip.
# Usage: make_locales.sh DIR
set -u
dir=$1
if ! command -v localedef >/dev/null 2>&1; then
    echo "localedef is not installed: no test locales made"
    exit 0
fi
mkdir -p "$dir"
for spec in de_DE:ISO-8859-1 ja_JP:EUC-JP; do
    name=${spec%%:*}.${spec#*:}
    [[ -f $dir/$name/LC_CTYPE ]] && continue
    # Warnings about the sources give a status of 1 and a usable locale.
    localedef -i "${spec%%:*}" -f "${spec#*:}" "$dir/$name" >/dev/null 2>&1
    [[ -f $dir/$name/LC_CTYPE ]] || echo "localedef could not make $name"
done
exit 0
