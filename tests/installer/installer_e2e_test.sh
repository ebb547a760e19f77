#!/bin/bash
# The installer end to end on the demo medium, in a private tmux server at
# 80x25, with drive C: mapped to a scratch folder per case. Checks what the
# screen shows, the exit status, and the files left in the destination:
# contents, times, attributes.
# Usage: installer_e2e_test.sh <medium folder> <staged product folder> <zub tool>
# [<LOCPATH with de_DE.ISO-8859-1>]. Exit 77 (skipped) without tmux.
set -u

medium=$(cd "$1" && pwd)
product=$(cd "$2" && pwd)
zub=$3
locpath=${4:-}
source "$(dirname "$0")/../tmux_lib.sh"
tmux_lib_start installer

members=(license.doc readme.txt manual.txt fonts.dat notes.txt dral.drv dralcfg.exe)

screen=""
snap() { screen=$(pane "$1"); }
line() { sed -n "$(($1 + 1))p" <<<"$screen"; }
keys() { tmx send-keys -t "$@"; }
typein() { tmx send-keys -t "$1" -l "$2"; }

# wait_screen SESSION RE [COUNT]: polls the visible screen (no history) until
# at least COUNT lines (default 1) match.
wait_screen() {
    local i n
    for ((i = 0; i < 300; i++)); do
        n=$(pane "$1" | grep -Ec -- "$2")
        ((n >= ${3:-1})) && return 0
        sleep 0.1
    done
    return 1
}

# wait_file FILE RE: polls a file for a matching line.
wait_file() {
    local i
    for ((i = 0; i < 300; i++)); do
        grep -Eq -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

# wait_bells N: polls until the terminal has rung N bells in all, each a line
# of $work/bells (written by a tmux hook).
wait_bells() {
    local i
    for ((i = 0; i < 300; i++)); do
        (($(wc -l <"$work/bells") >= $1)) && return 0
        sleep 0.1
    done
    return 1
}

# start SESSION MEDIUM DRIVE_C [SHELL REDIRECTION]: the installer in a new
# 80x25 window, drive C: mapped to DRIVE_C, which is also the current folder.
start() {
    mkdir -p "$3"
    new_session "$1" 80 25
    run "$1" "cd '$3' && DRAL_DRIVE_C='$3' '$2/INSTALL' ${4:-}"
}

# expect_exit SESSION STATUS WHAT
expect_exit() {
    wait_for "$1" "^EXIT=[0-9]+$" || { fail "$3: the installer did not end"; return; }
    local got
    got=$(pane "$1" -S -200 | grep -E '^EXIT=[0-9]+$' | tail -1)
    [[ $got == "EXIT=$2" ]] || fail "$3: $got, expected EXIT=$2"
}

# choose_language SESSION ITEM: Down ITEM times in the language menu, Enter,
# then past the welcome box.
choose_language() {
    wait_screen "$1" '│  English  │' || fail "no language menu"
    local i
    for ((i = 0; i < $2; i++)); do keys "$1" Down; done
    keys "$1" Enter
    wait_screen "$1" 'Dral|Willkommen' || fail "no welcome box"
}

welcome_and_destination() {
    choose_language "$1" 0
    wait_screen "$1" 'Welcome to the installation of Dral\.' || fail "$1: no English welcome"
    keys "$1" Enter
    wait_screen "$1" '^     Into which directory shall Dral be installed\?' || fail "$1: no destination question"
}

# licence_to_agreement SESSION: from the archive work through one showing of
# the licence to the agreement prompt.
licence_to_agreement() {
    wait_screen "$1" 'Please read the licence agreement' || fail "$1: no licence prompt"
    keys "$1" Space
    wait_screen "$1" 'DRAL DEMO PRODUCT -- LICENCE AGREEMENT' || fail "$1: the viewer did not open"
    keys "$1" Escape
    wait_screen "$1" "type 'I agree': ░{7}" || fail "$1: no agreement field after the viewer"
}

# check_installed DIR WHAT: the product as it was archived (content, time to
# the two seconds the format keeps, read-only and program bits) and the
# supplied files from the medium.
check_installed() {
    local dir=$1 f staged got
    for f in "${members[@]}"; do
        if ! cmp -s "$product/$f" "$dir/$f"; then
            fail "$2: $f differs from the product"
            continue
        fi
        staged=$(stat -c %Y "$product/$f")
        got=$(stat -c %Y "$dir/$f")
        ((got == staged - staged % 2)) || fail "$2: $f has time $got, expected $((staged - staged % 2))"
    done
    (((8#$(stat -c %a "$dir/notes.txt") & 8#222) == 0)) || fail "$2: notes.txt is not read-only"
    (((8#$(stat -c %a "$dir/readme.txt") & 8#200) != 0)) || fail "$2: readme.txt is read-only"
    [[ -x $dir/dralcfg.exe ]] || fail "$2: dralcfg.exe cannot be started"
    ls "$dir" | grep -qE '^dr[0-9]{6}$' && fail "$2: a probe's temporary name stayed behind"
    return 0
}

# ---- the whole installation with the default destination ----------------------
# On the way: Esc in the viewer leads to the agreement prompt, an empty
# answer shows the licence again, a wrong phrase is refused, the right one
# in mixed case is taken; at the end Esc skips the configuration program.
c1=$work/c1
start whole "$medium" "$c1"
welcome_and_destination whole
snap whole
[[ $(line 7) == "     C:\\DRAL░"* ]] || fail "proposed destination: $(line 7)"
keys whole Enter
wait_screen whole '^│ The installation archive is intact\.' || fail "archive test not passed"
[[ -d $c1/DRAL ]] || fail "C:\\DRAL not created"
wait_screen whole '^│ Extracting: C:\\DRAL\\license\.doc  Done\.' || fail "licence not unpacked"
licence_to_agreement whole
snap whole
[[ $(line 9) == "╒"*"╕" ]] || fail "output window not at row 9: $(line 9)"
# Below the field, the host folder the destination stands for.
host_c1="     = $(realpath "$c1")/DRAL"
[[ $(line 8) == "$host_c1" ]] || fail "host folder during the archive work: '$(line 8)'"

keys whole Enter  # empty answer: the licence is offered again
wait_screen whole 'Please read the licence agreement' 2 || fail "empty answer: licence prompt not shown again"
keys whole Down
wait_screen whole 'DRAL DEMO PRODUCT -- LICENCE AGREEMENT' || fail "empty answer: viewer not reopened"
keys whole NPage
wait_screen whole '^│ 2\. GRANT OF LICENCE' || fail "Page Down in the viewer"
keys whole Escape
wait_screen whole "type 'I agree': ░{7}" || fail "Esc in the viewer: no agreement field"

typein whole 'I agre'
keys whole Enter
wait_screen whole "^│ That is not the phrase 'I agree'\." || fail "wrong phrase not refused"
wait_screen whole "type 'I agree': ░{7}" || fail "wrong phrase: no new agreement field"
typein whole 'i AgReE'
keys whole Enter
wait_screen whole '^Press a key to start the configuration program, Esc to finish\.' ||
    fail "no offer of the configuration program"
snap whole
[[ $(line 9) == "Dral has been installed." ]] || fail "closing text at row 9: $(line 9)"
[[ $(line 8) == "$host_c1" ]] || fail "host folder at the end: '$(line 8)'"
keys whole Escape
expect_exit whole 0 "whole installation"
check_installed "$c1/DRAL" "whole installation"
cmp -s "$medium/profile" "$c1/DRAL/profile" || fail "profile not copied"
cmp -s "$medium/factory" "$c1/DRAL/factory" || fail "factory not copied"

# ---- a destination that exists: no, then yes; the configuration program ------
# It holds the user's profile, which stays, and an older driver, which is
# probed and then replaced; the configuration program is started in place
# of the installer.
c2=$work/c2
mkdir -p "$c2/DRAL"
echo "the user's own profile" >"$c2/DRAL/profile"
echo "an older driver" >"$c2/DRAL/DRAL.DRV"
touch -d '2001-02-03 04:05:06' "$c2/DRAL/profile"
start again "$medium" "$c2"
welcome_and_destination again
keys again Enter
wait_screen again 'The directory already exists\.' || fail "existing directory: no question"
snap again
[[ $(line 8) == "     = $(realpath "$c2")/DRAL" ]] || fail "host folder at the question: '$(line 8)'"
keys again n
wait_screen again '^     C:\\DRAL\\░' || fail "after no: the field does not show the completed C:\\DRAL\\"
[[ -z $(pane again | grep 'already exists') ]] || fail "after no: the question box stayed"
snap again
[[ -z $(line 8) ]] || fail "after no: the host folder stayed: '$(line 8)'"
keys again Enter
wait_screen again 'The directory already exists\.' || fail "existing directory: no second question"
keys again y
licence_to_agreement again
typein again 'I agree'
keys again Enter
wait_screen again '^Press a key to start the configuration program' || fail "again: no offer"
keys again Enter
wait_screen again '^Dral configuration program \(demo\)$' || fail "configuration program not started"
wait_screen again '^It was started in place of the installer' || fail "configuration program text"
keys again Enter
expect_exit again 0 "configuration program"
[[ $(cat "$c2/DRAL/profile") == "the user's own profile" ]] || fail "the user's profile was replaced"
[[ $(stat -c %Y "$c2/DRAL/profile") == $(date -d '2001-02-03 04:05:06' +%s) ]] || fail "the user's profile was touched"
cmp -s "$medium/factory" "$c2/DRAL/factory" || fail "existing directory: factory not copied"
[[ -z $(ls "$c2/DRAL" | grep -i '^dral\.drv$' | grep -v '^DRAL\.DRV$') ]] || fail "the probed driver changed its name"
cmp -s "$product/dral.drv" "$c2/DRAL/DRAL.DRV" || fail "the older driver was not replaced"

# ---- a directory that cannot be created --------------------------------------
c3=$work/c3
mkdir -p "$c3"
echo "a file" >"$c3/afile"
start nocreate "$medium" "$c3"
welcome_and_destination nocreate
typein nocreate 'C:\afile\DRAL'
keys nocreate Enter
expect_exit nocreate 1 "cannot create"
snap nocreate
grep -Fq '     The directory cannot be created: C:\afile\DRAL\: File exists' <<<"$(pane nocreate -S -50)" ||
    fail "cannot create: no message at column 5: $(pane nocreate -S -50 | grep -n 'cannot be created')"
[[ $(ls "$c3") == afile ]] || fail "cannot create: something was created: $(ls "$c3")"

# ---- the destination field takes only what a DOS path holds ------------------
# Shell habits (Ctrl+A, Ctrl+U, Ctrl+W), wildcards and characters outside
# code page 437 ring the bell and leave the field as it was; a name DOS
# refuses (a lone blank) is not created, with a message that says why.
c3b=$work/c3b
start refuse "$medium" "$c3b"
: >"$work/bells"
tmx set-hook -t refuse alert-bell "run-shell 'echo bell >>$work/bells'"
welcome_and_destination refuse
rung=0
for key in C-a C-u C-w '*' '?' '|' '€' 'Š' '中'; do
    if [[ $key == C-? ]]; then keys refuse "$key"; else typein refuse "$key"; fi
    # One key at a time: the terminal may report bells close together as one.
    rung=$((rung + 1))
    wait_bells "$rung" || fail "refused key $key: no bell"
done
snap refuse
[[ $(line 7) == "     C:\\DRAL░░"* ]] || fail "refused keys changed the field: $(line 7)"
typein refuse 'C:\ '
keys refuse Enter
expect_exit refuse 1 "a blank as the destination's name"
snap refuse
grep -q '^     The directory cannot be created: .*Not a DOS name' <<<"$screen" &&
    grep -q 'or ends in a space or a dot' <<<"$screen" || fail "a blank as the destination's name: no clear message"
[[ -z $(ls -A "$c3b") ]] || fail "refused destination: something was created: $(ls -A "$c3b")"

# ---- the longest destination the field takes, and one too long as a DOS path ----
# The field takes 68 characters, the most a destination can hold: typing on
# past them changes nothing, and what it holds can be installed into.
c4=$work/c4
start longest "$medium" "$c4"
welcome_and_destination longest
typein longest "C:\\$(printf 'x%.0s' {1..67})"
wait_screen longest '^     C:\\x{65}' || fail "longest destination: not typed"
snap longest
[[ $(line 7 | sed 's/ *$//') == "     C:\\$(printf 'x%.0s' {1..65})" ]] || fail "longest destination: the field shows $(line 7)"
keys longest Enter
wait_screen longest 'Please read the licence agreement' || fail "longest destination: not taken"
keys longest Escape
expect_exit longest 0 "longest destination"
[[ -d $c4/$(printf 'x%.0s' {1..65}) ]] || fail "longest destination: not created"
# Relative to the start folder, the same length is too long as a DOS path.
rm -rf "${c4:?}"/*
start toolong "$medium" "$c4"
welcome_and_destination toolong
typein toolong "$(printf 'y%.0s' {1..68})"
keys toolong Enter
expect_exit toolong 1 "destination too long"
grep -q "The directory cannot be created: y\{68\}\\\\: Path or name too long (at most 68 characters as a DOS path" \
    <<<"$(pane toolong | tr -d '\n')" || fail "destination too long: no clear message"
[[ -z $(ls "$c4") ]] || fail "destination too long: something was created"

# ---- a destination typed relative to a start folder on no drive ------------------
# The start folder becomes a drive of its own; the levels are made at '/'.
c4s=$work/c4-start
mkdir -p "$c4s" "$work/c4-c"
new_session relative 80 25
run relative "cd '$c4s' && DRAL_DRIVE_C='$work/c4-c' '$medium/INSTALL'"
welcome_and_destination relative
typein relative 'sub/dral'
keys relative Enter
licence_to_agreement relative
typein relative 'I agree'
keys relative Enter
wait_screen relative 'Press a key to start the configuration program' || fail "relative destination: no offer of the program"
keys relative Escape
expect_exit relative 0 "relative destination"
check_installed "$c4s/sub/dral" "relative destination"
[[ -z $(ls "$work/c4-c") ]] || fail "relative destination: something was made on C:"

# ---- Esc at the destination (in German) ---------------------------------------
c5=$work/c5
start escape "$medium" "$c5"
choose_language escape 1
wait_screen escape 'Willkommen zur Installation von Dral\.' || fail "no German welcome"
snap escape
[[ $(line 13) == *"═ Enter-Taste ═╛"* ]] || fail "German press_enter on the box: $(line 13)"
keys escape Escape
wait_screen escape '^     In welches Verzeichnis' || fail "no German destination question"
keys escape Escape
expect_exit escape 0 "Esc at the destination"
grep -q '^Installation abgebrochen\.' <<<"$(pane escape -S -50)" || fail "Esc at the destination: no abort text"
[[ -z $(ls "$c5") ]] || fail "Esc at the destination: something was created"

# ---- a damaged archive: nothing in the destination replaced -------------------
damaged=$work/damaged-medium
cp -a "$medium" "$damaged"
offset=$(grep -obUa 'DRAL DEMO DRIVER' "$damaged/DRALDATA.ZUB" | head -1 | cut -d: -f1)
if [[ -z $offset ]]; then
    fail "damaged archive: the driver's bytes not found in the archive"
else
    printf 'X' | dd of="$damaged/DRALDATA.ZUB" bs=1 seek="$offset" conv=notrunc status=none
fi
c6=$work/c6
mkdir -p "$c6/DRAL"
echo "an older readme" >"$c6/DRAL/readme.txt"
touch -d '2001-02-03 04:05:06' "$c6/DRAL/readme.txt"
start damaged "$damaged" "$c6"
welcome_and_destination damaged
keys damaged Enter
wait_screen damaged 'The directory already exists\.' || fail "damaged: no question"
keys damaged y
expect_exit damaged 1 "damaged archive"
after=$(pane damaged -S -50)
grep -q '^│ The installation archive is damaged; nothing was installed\.' <<<"$after" ||
    fail "damaged archive: no zub_testbad text"
grep -q 'INSTALL: error: ' <<<"$after" || fail "damaged archive: no error report"
grep -q 'CRC-32 check failed' <<<"$after" || fail "damaged archive: the reader's language text not shown"
[[ $(ls "$c6/DRAL") == readme.txt ]] || fail "damaged archive: files written: $(ls "$c6/DRAL" | tr '\n' ' ')"
[[ $(cat "$c6/DRAL/readme.txt") == "an older readme" ]] || fail "damaged archive: readme.txt replaced"
[[ $(stat -c %Y "$c6/DRAL/readme.txt") == $(date -d '2001-02-03 04:05:06' +%s) ]] ||
    fail "damaged archive: readme.txt touched"

# ---- Esc before the licence is shown -------------------------------------------
c11=$work/c11
start esclicence "$medium" "$c11"
welcome_and_destination esclicence
keys esclicence Enter
wait_screen esclicence 'Please read the licence agreement' || fail "Esc at the licence: no prompt"
keys esclicence Escape
expect_exit esclicence 0 "Esc before the licence"
after=$(pane esclicence -S -50)
grep -q '^Installation aborted\.$' <<<"$after" || fail "Esc before the licence: no abort text"
grep -q 'Please read the licence' <<<"$after" && fail "Esc before the licence: the output window stayed"
[[ $(ls "$c11/DRAL") == license.doc ]] || fail "Esc before the licence: $(ls "$c11/DRAL" | tr '\n' ' ')"

# ---- a missing archive --------------------------------------------------------
# In German with the medium's texts; in English with a text given one
# conversion more than its two arguments, which is shown as it stands,
# with nothing read that was not passed.
noarc=$work/noarchive-medium
cp -a "$medium" "$noarc"
rm "$noarc/DRALDATA.ZUB"
start noarchive "$noarc" "$work/c7"
choose_language noarchive 1
keys noarchive Enter
expect_exit noarchive 1 "missing archive"
grep -q 'Das Installationsarchiv A:\\DRALDATA\.ZUB ist nicht lesbar: No such file or directory' \
    <<<"$(pane noarchive -S -50 | tr -d '\n')" || fail "missing archive: no message"

sed -i '0,/^zub_openerror = .*/s//zub_openerror = "Archive %s unreadable: %s %s\\n";/' "$noarc/install.ml"
start noarchive2 "$noarc" "$work/c7"
choose_language noarchive2 0
keys noarchive2 Enter
expect_exit noarchive2 1 "missing archive, hostile text"
grep -q '^Archive %s unreadable: %s %s$' <<<"$(pane noarchive2 -S -50)" ||
    fail "missing archive: the text with a conversion too many was not shown as it stands"

# ---- a missing language file ---------------------------------------------------
noml=$work/noml-medium
cp -a "$medium" "$noml"
rm "$noml/install.ml"
start noml "$noml" "$work/c8"
expect_exit noml 1 "missing language file"
after=$(pane noml -S -50)
grep -q "^ml: language file 'A:\\\\install\.ml' not found" <<<"$after" || fail "missing language file: no loader message"
grep -q '^fatal error in multilingual support' <<<"$after" || fail "missing language file: no fatal text"
grep -q '^Installation aborted$' <<<"$after" || fail "missing language file: no 'Installation aborted'"
grep -q 'Dral (R) Installation' <<<"$after" || fail "missing language file: the title is gone"

# ---- an agreement phrase longer than the answer field -------------------------
# The field holds 19 characters; the phrase's first 19 are what is typed.
longml=$work/longphrase-medium
cp -a "$medium" "$longml"
sed -i 's/^lic_iagree = "I agree";/lic_iagree = "I have read and accept it";/' "$longml/install.ml"
grep -q 'I have read and accept it' "$longml/install.ml" || fail "long phrase: language file not changed"
start longphrase "$longml" "$work/c9"
welcome_and_destination longphrase
keys longphrase Enter
wait_screen longphrase 'Please read the licence agreement' || fail "long phrase: no licence prompt"
keys longphrase Space
wait_screen longphrase 'LICENCE AGREEMENT' || fail "long phrase: no viewer"
keys longphrase Escape
wait_screen longphrase "type 'I agree': ░{19} " || fail "long phrase: the field is not 19 wide"
typein longphrase 'I have read and accept it'
wait_screen longphrase "type 'I agree': I have read and acc$|type 'I agree': I have read and acc " ||
    fail "long phrase: the field took more than 19 characters"
keys longphrase Enter
wait_screen longphrase '^Press a key to start the configuration program' || fail "long phrase: not accepted"
keys longphrase Escape
expect_exit longphrase 0 "long phrase"

# ---- standard output redirected to a file --------------------------------------
# The texts for standard output land in the file; the screen still works.
c10=$work/c10
start redirected "$medium" "$c10" ">'$work/stdout.txt'"
welcome_and_destination redirected
keys redirected Enter
licence_to_agreement redirected
typein redirected 'I AGREE'
keys redirected Enter
wait_file "$work/stdout.txt" '^Press a key to start the configuration program' ||
    fail "redirected: the offer did not reach the file"
snap redirected
grep -q 'Dral has been installed' <<<"$screen" && fail "redirected: the closing text went to the screen"
keys redirected Escape
expect_exit redirected 0 "redirected"
[[ $(cat "$work/stdout.txt") == $'Dral has been installed.\nPress a key to start the configuration program, Esc to finish.' ]] ||
    fail "redirected: standard output was: $(cat "$work/stdout.txt")"
check_installed "$c10/DRAL" "redirected"

# ---- another medium with --medium, read-only, and a log ----------------------------
# The medium is a folder without the installer, its language file marked so
# that its texts are seen to come from there; the run is logged.
disc=$work/readonly-medium
mkdir "$disc"
cp -p "$medium"/{DRALDATA.ZUB,install.ml,profile,factory} "$disc"
sed -i 's/"Press Enter to go on\."/"Press Enter to go on (disc)."/' "$disc/install.ml"
chmod -R a-w "$disc"
cmedium=$work/c-medium
start disc "$medium" "$cmedium" "--medium '$disc' --log '$work/disc.log'"
choose_language disc 0
wait_screen disc 'Press Enter to go on \(disc\)\.' || fail "--medium: the texts are not the medium's"
keys disc Enter
wait_screen disc '^     Into which directory shall Dral be installed\?' || fail "--medium: no destination question"
keys disc Enter
licence_to_agreement disc
typein disc 'I agree'
keys disc Enter
wait_screen disc '^Press a key to start the configuration program' || fail "--medium: no offer"
keys disc Escape
expect_exit disc 0 "--medium"
check_installed "$cmedium/DRAL" "--medium"
cmp -s "$disc/profile" "$cmedium/DRAL/profile" || fail "--medium: profile not copied"
[[ -z $(ls "$disc" | grep -v -x -e DRALDATA.ZUB -e install.ml -e profile -e factory) ]] || fail "--medium: the medium changed"
grep -q "^[0-9T:Z-]* dral-install [0-9.]*: medium $disc; options: --medium $disc --log $work/disc.log\$" "$work/disc.log" ||
    fail "--medium: first log line: $(head -1 "$work/disc.log")"
for want in 'language: 1 English' "destination C:\\\\DRAL\\\\: created; host folder $cmedium/DRAL" 'archive test: ok' \
    'licence: accepted' 'extracted dralcfg.exe, [0-9]* bytes: ok' 'supplied file factory: copied' \
    'configuration program: declined' 'exit status 0'; do
    grep -q "^$want\$" "$work/disc.log" || fail "--medium: no log line '$want'"
done
# The dialogue's answers as the unattended command line that repeats them.
[[ $(tail -3 "$work/disc.log") == "exit status 0
# the unattended command line that repeats this installation:
dral-install --unattended --accept-licence --medium '$disc' --lang 'English' --dest '$cmedium/DRAL'" ]] ||
    fail "--medium: last log lines: $(tail -3 "$work/disc.log")"
chmod -R u+w "$disc"  # so that the work folder can be removed

# ---- SIGTERM while the dialogue waits: the log still ends with how it ended ----
start term "$medium" "$work/c-term" "--log '$work/term.log'"
choose_language term 0
keys term Enter
wait_screen term '^     Into which directory shall Dral be installed\?' || fail "SIGTERM: no destination question"
shell_pid=$(tmx display -p -t term '#{pane_pid}')
kill -s TERM "$(pgrep -P "$shell_pid" | head -n 1)"
expect_exit term 143 "SIGTERM in the dialogue"
[[ $(tail -1 "$work/term.log") == "exit status: ended by signal 15" ]] ||
    fail "SIGTERM in the dialogue: log ends: $(tail -2 "$work/term.log")"

# ---- the drive's root as the destination, in every spelling -------------------
# It exists, so it is confirmed like any existing directory; after yes its
# driver files are probed: another process holds one of them open, as the
# running product does, so the product counts as running from there. The
# probe renames nothing.
c12=$work/c-root
mkdir -p "$c12/SUB"
echo "the user's own notes" >"$c12/notes.txt"
echo "driver" >"$c12/dral.drv"
mkfifo "$work/held" "$work/let-go"
{
    exec 3<"$c12/dral.drv"
    echo >"$work/held"
    read -r _ <"$work/let-go"
} </dev/null >/dev/null 2>&1 &
holder=$!
read -r _ <"$work/held"
start root "$medium" "$c12"
welcome_and_destination root
for typed in '\' '.' 'C:' 'C:/' 'SUB\..'; do
    typein root "$typed"
    keys root Enter
    wait_screen root 'The directory already exists\.' || fail "root as '$typed': no question"
    keys root n
    wait_screen root "^     ${typed//\\/\\\\}\\\\?░" || fail "root as '$typed': not back at the field"
done
typein root '\'
keys root Enter
wait_screen root 'The directory already exists\.' || fail "root: no question before yes"
keys root y
wait_screen root 'Dral is running from this directory:' || fail "root: the driver files were not probed"
keys root Enter
wait_screen root '^     \\░' || fail "root: not back at the field after the probe"
keys root Escape
expect_exit root 0 "root as the destination"
echo >"$work/let-go"
wait "$holder"
[[ $(ls "$c12" | tr '\n' ' ') == "SUB dral.drv notes.txt " ]] || fail "root: entries changed: $(ls "$c12" | tr '\n' ' ')"
[[ $(cat "$c12/dral.drv") == driver ]] || fail "root: the driver file changed"
[[ $(cat "$c12/notes.txt") == "the user's own notes" ]] || fail "root: notes.txt changed"

# ---- an archive or a language file that is no regular file --------------------
# A FIFO is refused at once (nobody will ever write into it), with the
# reason, instead of being waited on.
fifo=$work/fifo-medium
cp -a "$medium" "$fifo"
rm "$fifo/DRALDATA.ZUB"
mkfifo "$fifo/DRALDATA.ZUB"
start fifoarc "$fifo" "$work/c-fifoarc"
choose_language fifoarc 0
keys fifoarc Enter
expect_exit fifoarc 1 "archive is a FIFO"
grep -q 'Cannot read the installation archive A:\\DRALDATA\.ZUB: Not a regular file' \
    <<<"$(pane fifoarc -S -50 | tr -d '\n')" || fail "archive is a FIFO: no message"

fifoml=$work/fifoml-medium
cp -a "$medium" "$fifoml"
rm "$fifoml/install.ml"
mkfifo "$fifoml/install.ml"
start fifoml "$fifoml" "$work/c-fifoml"
expect_exit fifoml 1 "language file is a FIFO"
grep -q "^ml: language file 'A:\\\\install\.ml' cannot be read: Not a regular file" <<<"$(pane fifoml -S -50)" ||
    fail "language file is a FIFO: no message"

# ---- a configuration program that is no file or cannot be started ------------
# A folder of that name is not offered; a file that is no program is offered,
# and its failed start is said. The installation itself succeeded.
# medium_with NAME STAGED-FOLDER: the demo medium with an archive of that folder.
medium_with() {
    local m=$work/$1-medium
    cp -a "$medium" "$m"
    rm "$m/DRALDATA.ZUB"
    (cd "$2" && "$zub" c "$m/DRALDATA.ZUB" -- *) >/dev/null || fail "$1: zub c failed"
    echo "$m"
}
# install_to_end SESSION [EXISTS]: from the destination question to the
# closing text; with EXISTS the destination is confirmed.
install_to_end() {
    welcome_and_destination "$1"
    keys "$1" Enter
    if [[ -n ${2:-} ]]; then
        wait_screen "$1" 'The directory already exists\.' || fail "$1: no question"
        keys "$1" y
    fi
    licence_to_agreement "$1"
    typein "$1" 'I agree'
    keys "$1" Enter
    wait_screen "$1" '^Dral has been installed\.' || fail "$1: not installed"
}

nocfg=$work/nocfg-product
cp -a "$product" "$nocfg"
rm "$nocfg/dralcfg.exe"
c15=$work/c-cfgfolder
mkdir -p "$c15/DRAL/dralcfg.exe"
start cfgfolder "$(medium_with cfgfolder "$nocfg")" "$c15"
install_to_end cfgfolder exists
expect_exit cfgfolder 0 "configuration program is a folder"
grep -q 'Press a key to start the configuration program' <<<"$(pane cfgfolder -S -50)" &&
    fail "configuration program is a folder: it was offered"

badcfg=$work/badcfg-product
cp -a "$product" "$badcfg"
chmod u+w "$badcfg/dralcfg.exe"
echo "not a program" >"$badcfg/dralcfg.exe"
start cfgbad "$(medium_with cfgbad "$badcfg")" "$work/c-cfgbad"
install_to_end cfgbad
wait_screen cfgbad '^Press a key to start the configuration program' || fail "bad program: not offered"
keys cfgbad Enter
expect_exit cfgbad 0 "configuration program cannot be started"
grep -Eq 'The configuration program C:\\DRAL\\dralcfg\.exe could not be started: Exec format ?error' \
    <<<"$(pane cfgbad -S -50 | tr -d '\n')" || fail "bad program: the failed start was not said"

# ---- a reinstall over files that are linked, read-only or setuid ---------------
# Every member goes into a new file put in place whole: a hard link to a file
# outside the destination keeps that file as it was, and nothing of the old
# files' modes carries over (a setuid program writable by all becomes the
# installer's own plain program).
c17=$work/c-relink
mkdir -p "$c17/DRAL"
echo "outside the destination" >"$c17/outside.txt"
ln "$c17/outside.txt" "$c17/DRAL/readme.txt"
echo "someone else's program" >"$c17/DRAL/dralcfg.exe"
chmod 4777 "$c17/DRAL/dralcfg.exe"
echo "an older read-only text" >"$c17/DRAL/notes.txt"
chmod 444 "$c17/DRAL/notes.txt"
start relink "$medium" "$c17"
install_to_end relink exists
wait_screen relink '^Press a key to start the configuration program' || fail "relink: no offer"
keys relink Escape
expect_exit relink 0 "reinstall over linked files"
check_installed "$c17/DRAL" "reinstall over linked files"
[[ $(cat "$c17/outside.txt") == "outside the destination" ]] || fail "relink: the file outside was written through its link"
(((8#$(stat -c %a "$c17/DRAL/dralcfg.exe") & 8#7022) == 0)) ||
    fail "relink: dralcfg.exe kept the old mode bits: $(stat -c %a "$c17/DRAL/dralcfg.exe")"
ls -A "$c17/DRAL" | grep -q '^\.dral-' && fail "relink: a temporary file stayed behind"

# ---- bytes from the terminal that are no keys, at the destination -------------
# The tail of an unknown sequence is not typed, and a byte that is no UTF-8
# is dropped alone, however many come: the destination typed around them is
# taken.
cbad=$work/c-badbytes
start badbytes "$medium" "$cbad"
welcome_and_destination badbytes
tmx send-keys -t badbytes -H 1b 5b 39 39 7e
keys badbytes C-y
typein badbytes 'C:\X'
tmx send-keys -t badbytes -H ff
typein badbytes 'Y'
for ((i = 0; i < 15; i++)); do tmx send-keys -t badbytes -H $(printf 'ff %.0s' {1..1000}); done
typein badbytes 'Z'
wait_screen badbytes '^     C:\\XYZ░' || fail "bad bytes: the field does not show C:\\XYZ: $(pane badbytes | sed -n 8p)"
keys badbytes Enter
wait_screen badbytes 'Please read the licence agreement' || fail "bad bytes: no licence prompt"
keys badbytes Escape
expect_exit badbytes 0 "bad bytes"
[[ -f $cbad/XYZ/license.doc ]] || fail "bad bytes: not installed into C:\\XYZ: $(ls "$cbad")"

# ---- standard output redirected, in German: the file gets UTF-8 ----------------
# Under a UTF-8 locale the language's code page 437 letters reach the file as
# the screen shows them.
umlaut=$work/umlaut-medium
cp -a "$medium" "$umlaut"
sed -i 's/^inst_abort = "Installation abgebrochen\.\\n";/inst_abort = "Installation abgebrochen: \\x84\\x94\\x81\\xE1.\\n";/' \
    "$umlaut/install.ml"
grep -q 'abgebrochen: \\x84' "$umlaut/install.ml" || fail "umlauts: language file not changed"
start umlaut "$umlaut" "$work/c-umlaut" ">'$work/umlaut.txt'"
choose_language umlaut 1
keys umlaut Escape
wait_screen umlaut '^     In welches Verzeichnis' || fail "umlauts: no German destination question"
keys umlaut Enter
wait_screen umlaut 'Bitte lesen Sie den Lizenzvertrag' || fail "umlauts: no licence prompt"
keys umlaut Escape
expect_exit umlaut 0 "umlauts redirected"
[[ $(cat "$work/umlaut.txt") == "Installation abgebrochen: äöüß." ]] ||
    fail "umlauts redirected: standard output was: $(od -c "$work/umlaut.txt" | head -3)"

# ---- a Latin-1 terminal: umlauts typed, shown and written in Latin-1 ----------
# Bär\Straße typed as the terminal sends it (ä 0xE4, ß 0xDF) is drawn back in
# Latin-1, makes folders with UTF-8 names, and the redirected text gets
# Latin-1 too.
if [[ $(LOCPATH=$locpath LC_ALL=de_DE.ISO-8859-1 locale charmap 2>/dev/null) != ISO-8859-1 ]]; then
    echo "Latin-1 case skipped: no de_DE.ISO-8859-1 locale (LOCPATH='$locpath'; tests/platform/make_locales.sh makes it)"
else
    clat=$work/c-latin1
    mkdir -p "$clat"
    new_session latin1 80 25
    tmx pipe-pane -t latin1 -o "cat >>'$work/latin1.raw'"
    run latin1 "cd '$clat' && LOCPATH='$locpath' LC_ALL=de_DE.ISO-8859-1 DRAL_DRIVE_C='$clat' '$umlaut/INSTALL' >'$work/latin1.txt'"
    # The menu's frame has no Latin-1 form: it is drawn in ASCII.
    wait_screen latin1 '\|  English  \|' || fail "Latin-1: no language menu in an ASCII frame"
    keys latin1 Down
    keys latin1 Enter
    wait_screen latin1 'Willkommen' || fail "Latin-1: no welcome box"
    keys latin1 Enter
    wait_screen latin1 '^     In welches Verzeichnis' || fail "Latin-1: no German destination question"
    keys latin1 C-y
    # C:\Bär\Straße in one read, so that it is drawn in one piece.
    tmx send-keys -t latin1 -H 43 3a 5c 42 e4 72 5c 53 74 72 61 df 65
    keys latin1 Enter
    wait_screen latin1 'Bitte lesen Sie den Lizenzvertrag' || fail "Latin-1: no licence prompt"
    keys latin1 Escape
    expect_exit latin1 0 "Latin-1"
    tmx pipe-pane -t latin1
    LC_ALL=C grep -aq $'B\xe4r\\\\Stra\xdfe' "$work/latin1.raw" ||
        fail "Latin-1: the field was not drawn as B\\xE4r\\\\Stra\\xDFe"
    [[ -f $clat/Bär/Straße/license.doc ]] || fail "Latin-1: not installed into Bär/Straße (UTF-8): $(ls -R "$clat" | head -5)"
    [[ $(cat "$work/latin1.txt") == $'Installation abgebrochen: \xe4\xf6\xfc\xdf.' ]] ||
        fail "Latin-1 redirected: standard output was: $(od -c "$work/latin1.txt" | head -3)"
fi

# ---- a yes letter outside ASCII, an agreement field at the right edge --------
# The language's yes letter is Ä (code page 437 0x8E), and the last line of
# "lic_postread" ends near the right edge, so that only 5 cells of the 7-wide
# answer field show (the field starts at column 75): the whole phrase can
# still be typed.
edgeml=$work/edge-medium
cp -a "$medium" "$edgeml"
sed -i -e 's/^yesnoesc = "YN\\x1b";/yesnoesc = "\\x8eN\\x1b";/' \
    -e "s/^lic_postread = .*/lic_postread = \"\\\\nIf you accept the licence and every one of its terms, so type 'I agree': \";/" \
    "$edgeml/install.ml"
grep -q 'yesnoesc = "\\x8eN' "$edgeml/install.ml" || fail "edge: yes letter not changed"
grep -q 'every one of its terms' "$edgeml/install.ml" || fail "edge: lic_postread not changed"
mkdir -p "$work/c11/DRAL"
start edge "$edgeml" "$work/c11"
welcome_and_destination edge
keys edge Enter
wait_screen edge 'The directory already exists\.' || fail "edge: no question"
typein edge 'a'
typein edge 'Ä'
licence_to_agreement_at_edge() {
    wait_screen edge 'Please read the licence agreement' || fail "edge: the yes letter Ä was not taken"
    keys edge Space
    wait_screen edge 'LICENCE AGREEMENT' || fail "edge: no viewer"
    keys edge Escape
    wait_screen edge "type 'I agree': ░{5}$" || fail "edge: no agreement field at the right edge"
}
licence_to_agreement_at_edge
typein edge 'I agree'
wait_screen edge "type 'I agree': agree$" || fail "edge: the field does not scroll"
keys edge Enter
wait_screen edge '^Press a key to start the configuration program' || fail "edge: the phrase was refused"
keys edge Escape
expect_exit edge 0 "yes letter and agreement at the edge"
check_installed "$work/c11/DRAL" "edge"

tmux_lib_finish
