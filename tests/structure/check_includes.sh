#!/bin/bash
# Fails when a module includes a header of a module it may not use: the
# module graph of the README ("For developers") as a table. Each module may
# include its own headers and those of the modules listed for it.
#   check_includes.sh SOURCE_DIR
set -u
src=${1:?source dir}

declare -A may_use=(
    [platform]=""
    [util]="platform"
    [ml]="util platform"
    [display]="ml util platform"
    [decompress]="util platform"
    [archive]="decompress ml util platform"
    [writer]="archive decompress util platform"
    [installer]="archive display decompress ml util platform"
    [tools]="writer archive decompress ml util platform"
)

bad=0
for module in "${!may_use[@]}"; do
    [ -d "$src/$module" ] || continue
    allowed=" $module ${may_use[$module]} "
    while IFS= read -r hit; do
        file=${hit%%:*}
        target=$(sed -E 's/.*#[[:space:]]*include[[:space:]]*"([^/"]+)\/.*/\1/' <<<"$hit")
        if [[ "$allowed" != *" $target "* ]]; then
            echo "${file#"$src"/}: $module must not include $target/ (${hit#*:})"
            bad=1
        fi
    done < <(grep -rHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^/"]+/' \
                 --include='*.cpp' --include='*.h' "$src/$module")
done
exit $bad
