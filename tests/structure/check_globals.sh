#!/usr/bin/env bash
# The decoder and the writer keep no module-global mutable state: members
# are decoded and encoded on several threads at once, each with only the
# state its caller passes. Fails on any object in a writable section of the
# libraries given, except
#   - a function's static computed once under its guard (a table made at
#     first use, then only read; C++ makes its start thread-safe),
#   - the names allowed below.
# Usage: check_globals.sh LIBRARY...
set -euo pipefail
# The writer's test seams (zub_write_set_tamper, zub_write_set_params): set
# by a test or fuzz target before an archive is begun, and copied by the
# archive being written when it begins, so its threads never read them.
allowed='^_ZN12_GLOBAL__N_1(10enc_params|11tamper_hook)E$'
status=0
for lib in "$@"; do
    while read -r name; do
        case $name in
        _ZGVZ* | _ZZ*) continue ;;  # a guard, or the static it guards
        DW.ref.*) continue ;;       # the unwinder's reference (clang puts it in .data)
        esac
        if [[ $name =~ $allowed ]]; then
            continue
        fi
        echo "$(basename "$lib"): module-global mutable object $(c++filt "$name")"
        status=1
    # Writable: .data and .bss, but not what is read-only once relocated
    # (.data.rel.ro: vtables, typeinfo) or the unwinder's references.
    done < <(objdump -t "$lib" | awk '/ O \.(data|bss)/ && !/ O \.data\.rel\.(ro|local\.DW\.ref)/ { print $NF }')
done
exit $status
