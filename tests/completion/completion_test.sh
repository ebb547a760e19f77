#!/usr/bin/env bash
# The bash completion of zub, dral-install and dral-medium, run as bash runs it: the
# completion function called with the words of a command line, and what it
# offers (COMPREPLY) compared with what a user should be offered.
# Usage: completion_test.sh SOURCE_DIR ZUB DRAL_INSTALL
set -uo pipefail
src=$1 zub=$2 dral_install=$3
loader=/usr/share/bash-completion/bash_completion
[ -f "$loader" ] || { echo "completion test: bash-completion is not installed ($loader)" >&2; exit 1; }
# bash-completion reads $BASH_COMPLETION_USER_DIR and the like: none of it here.
unset BASH_COMPLETION_USER_DIR BASH_COMPLETION_USER_FILE
source "$loader"
source "$src/completion/zub"
source "$src/completion/dral-install"
source "$src/completion/dral-medium"

work=$(mktemp -d /tmp/dral-completion-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0

# offer FUNCTION WORD...: what FUNCTION offers for the last WORD, sorted, on one line.
offer() {
  local func=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_LINE=${COMP_LINE// = /=}  # "=" split off as a word of its own was typed without blanks
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  "$func" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
  [ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd' '
}

# expect WANT FUNCTION WORD...
expect() {
  local want=$1 got
  shift
  got=$(offer "$@")
  if [ "$got" != "$want" ]; then
    echo "FAIL: ${*:2}<TAB>: offered [$got], want [$want]" >&2
    failures=$((failures + 1))
  fi
}

# An archive whose members have a folder, a blank and a pattern character
# in their names; archives named in three cases; a file and a folder that
# are no archives.
mkdir -p tree/d/SUB sub
echo a >"tree/d/SUB/a b.txt"
echo x >tree/d/X.TXT
echo r >"tree/r[1].txt"
(cd tree && "$zub" c ../a.zub d "r[1].txt" >/dev/null) || { echo "completion test: zub c failed" >&2; exit 1; }
cp a.zub B.ZUB
cp a.zub Mixed.Zub
echo notes >notes.txt

expect "c l t x" _zub "$zub" ""
expect "--help --version" _zub "$zub" -
expect "--jobs= -d -j -n -p -q" _zub "$zub" x -
expect "--json" _zub "$zub" l a.zub -
expect "--jobs= -0 -j" _zub "$zub" c -
expect "B.ZUB Mixed.Zub a.zub sub tree" _zub "$zub" t ""
expect "sub" _zub "$zub" x -d s
expect "sub" _zub "$zub" x -qd s
expect 'd/SUB/a\ b.txt d/X.TXT r\\\[1\].txt' _zub "$zub" x a.zub ""
# Without regard to case, after options and their values, with the
# archive named without its extension, and after "--".
expect 'd/SUB/a\ b.txt' _zub "$zub" x -d sub a.zub D/s
expect "d/X.TXT" _zub "$zub" t -q a d/SUB/a -- d/x
expect "" _zub "$zub" l notes.txt ""
expect "notes.txt" _zub "$zub" c new.zub no

# A medium whose language file has a name with an escape, offered as its number.
mkdir -p medium
cat >medium/install.ml <<'ML'
#language 1
select_language = "English";
#language 2
select_language = "Fran\x87ais";
#language 3
select_language = "Deutsch";
ML
options=$(offer _dral_install "$dral_install" --)
for want in --medium --log --unattended --plain --accept-licence --dest --lang --run-config --quiet --help --version; do
  [[ " $options " == *" $want "* ]] || { echo "FAIL: dral-install --<TAB> lacks $want: [$options]" >&2; failures=$((failures + 1)); }
done
expect "--medium" _dral_install "$dral_install" --med
expect "medium sub tree" _dral_install "$dral_install" --medium ""
expect "medium sub tree" _dral_install "$dral_install" --unattended --dest ""
expect "2 Deutsch English" _dral_install "$dral_install" --medium medium --unattended --lang ""
# As bash splits them at "=".
expect "Deutsch" _dral_install "$dral_install" --medium = medium --lang = De
expect "" _dral_install "$dral_install" --unattended --lang ""

# dral-medium: folders where only a folder will do, files too where a medium
# (a folder or a bundle) or the bundle written is named; each option of
# build takes a file.
expect "build bundle check" _dral_medium dral-medium ""
expect "--help --version" _dral_medium dral-medium -
expect "--description --languages --supplied -0" _dral_medium dral-medium build -
expect "" _dral_medium dral-medium check -
expect "medium sub tree" _dral_medium dral-medium build ""
expect "medium sub tree" _dral_medium dral-medium build --languages medium/install.ml -0 tree ""
expect "medium/install.ml" _dral_medium dral-medium build --supplied medium/
expect "notes.txt" _dral_medium dral-medium build tree --description no
expect "" _dral_medium dral-medium build tree medium ""
expect "B.ZUB Mixed.Zub a.zub medium notes.txt sub tree" _dral_medium dral-medium check ""
expect "" _dral_medium dral-medium check medium ""
expect "medium sub tree" _dral_medium dral-medium bundle ""
expect "notes.txt" _dral_medium dral-medium bundle medium no
expect "medium" _dral_medium dral-medium bundle -- m
expect "" _dral_medium dral-medium --help ""

[ "$failures" -eq 0 ] || { echo "completion test: $failures failed" >&2; exit 1; }
echo "completion test: passed"
