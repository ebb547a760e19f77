#!/bin/bash
# Fails when a module includes a header of a module it does not use directly.
# The uses are read from the table in the README ("For developers", "each
# module uses ..."), so the table and this check cannot drift apart: a module
# may include its own headers and those of the modules its row names, not
# what those modules use in turn.
#   check_includes.sh SOURCE_DIR
set -u
src=${1:?source dir}

# One row per module: | `writer` | decompress, util, platform; the archive's ... |
# The words after a ";" describe single headers, allowed below.
declare -A may_use=()
while IFS='|' read -r _ name uses _; do
    name=$(tr -d '` ' <<<"$name")
    uses=${uses%%;*}
    uses=${uses//,/ }
    [ "$uses" = " nothing " ] && uses=""
    may_use[$name]=$(xargs <<<"$uses")
done < <(sed -n '/^| module | uses |$/,/^$/p' "$src/README.md" | grep -E '^\| `[a-z_]+` \|')

if [ "${#may_use[@]}" -eq 0 ]; then
    echo "README.md: the module table (| module | uses |) was not found"
    exit 1
fi

# Single headers of a module not otherwise used: the writer needs the record
# layout of the archive format, not the reader.
declare -A may_include=(
    [writer]="archive/zub_format.h"
)

bad=0
for module in "${!may_use[@]}"; do
    if [ ! -d "$src/$module" ]; then
        echo "README.md: the module table names $module, which has no folder"
        bad=1
        continue
    fi
    allowed=" $module ${may_use[$module]} "
    headers=" ${may_include[$module]:-} "
    while IFS= read -r hit; do
        file=${hit%%:*}
        header=$(sed -E 's/.*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"$hit")
        target=${header%%/*}
        if [[ "$allowed" != *" $target "* && "$headers" != *" $header "* ]]; then
            echo "${file#"$src"/}: $module must not include $target/ (${hit#*:})"
            bad=1
        fi
    done < <(grep -rHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^/"]+/' \
                 --include='*.cpp' --include='*.h' "$src/$module")
done
exit $bad
