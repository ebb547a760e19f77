#!/bin/bash
# The screen on a real terminal: runs the terminal demo in a private tmux
# server and reads the pane back. Checks the drawing and its colours, the
# cursor, every key the program reacts to and the bytes it must not take as
# keys, the terminal's normal mode and the last screen after the end, after
# every signal that ends it and after a crash, Ctrl+Z and fg, a resize while
# the program works, padding of a VT100's strings, the fatal path, standard
# output redirected or closed, the screen and the keys in a Latin-1 locale,
# and the refusal of a small terminal, of one that cannot place its cursor,
# and of no terminal.
# Usage: term_test.sh <term_demo> [<LOCPATH with de_DE.ISO-8859-1>]. Exit 77
# (skipped) without tmux.
set -u

demo=$1
locpath=${2:-}
source "$(dirname "$0")/../tmux_lib.sh"
tmux_lib_start term

check_modes() {
    local session=$1 what=$2
    tmx send-keys -t "$session" \
        "echo MODES:\$(stty -a | tr ' ;' '\n\n' | grep -E '^-?(icanon|echo|ixon)\$' | tr '\n' ' ')" Enter
    wait_for "$session" '^MODES:ixon icanon echo *$' || fail "$what: terminal not back in normal mode"
    [[ $(tmx display -p -t "$session" '#{alternate_on}') == 0 ]] || fail "$what: still on the alternate screen"
    [[ $(tmx display -p -t "$session" '#{cursor_flag}') == 1 ]] || fail "$what: cursor hidden"
}

# Runs a program and tells how it ended, as a calling program sees it:
# "STATUS=exit N" or "STATUS=signal N" (Ctrl+C and Ctrl+\ reach only the
# program: the wrapper ignores them while it waits).
cat >"$work/status.pl" <<'EOF'
system { $ARGV[0] } @ARGV;
if ($? & 127) { printf "STATUS=signal %d\n", $? & 127 } else { printf "STATUS=exit %d\n", $? >> 8 }
EOF
# The same with standard output a pipe whose reader is gone.
cat >"$work/closed-pipe.pl" <<'EOF'
pipe(my $r, my $w) or die; close $r; open(STDOUT, '>&', $w) or die;
system { $ARGV[0] } @ARGV;
printf STDERR "STATUS=%s %d\n", ($? & 127) ? ('signal', $? & 127) : ('exit', $? >> 8);
EOF

# fresh NAME: a new window with no earlier screens in its history, so that
# waiting for READY waits for this run.
fresh() {
    new_session "$1" 80 25
    tmx send-keys -t "$1" "ulimit -c 0" Enter  # crash signals leave no core files
}

new_session main 80 25
# Every byte the program sends to the terminal, for the modes it switches.
tmx pipe-pane -t main -o "cat >>'$work/main.raw'"

# ---- drawing, colours, cursor ------------------------------------------------
run main "DRAL_KEYLOG=$work/keys.log '$demo'"
wait_for main 'READY' || fail "demo did not come up"
screen=$(pane main)
line() { sed -n "$(($1 + 1))p" <<<"$screen"; }
[[ $(line 0) == "╒"*"╕" ]] || fail "title box top: $(line 0)"
[[ $(line 1) == "│ Terminal demo"*"│" ]] || fail "title text: $(line 1)"
[[ $(line 9) == "  │"*"╒══"* ]] || fail "second window over the first: $(line 9)"
[[ $(line 10) == *"│ yellow line"* ]] || fail "stream line 1: $(line 10)"
[[ $(line 12) == *"│ glyphs ☺ ░ █ étΘ"* ]] || fail "code page 437 glyphs: $(line 12)"
[[ $(line 14) == "  ╘═══"*"│"* ]] || fail "first window's bottom: $(line 14)"
[[ $(line 19) == "console text" ]] || fail "console text through the teletype: $(line 19)"
[[ $(tmx display -p -t main '#{cursor_x},#{cursor_y}') == "33,22" ]] ||
    fail "cursor at $(tmx display -p -t main '#{cursor_x},#{cursor_y}'), expected 33,22"
colours=$(pane main -e)
cline() { sed -n "$(($1 + 1))p" <<<"$colours"; }
[[ $(cline 0) == *"[30m"*"[47m"* || $(cline 0) == *"[30;47m"* ]] || fail "title not black on light grey"
[[ $(cline 9) == *"[93m╒"* ]] || fail "topmost frame not bright yellow"
[[ $(cline 5) == *"[37m╒"* || $(cline 5) == *"[39m╒"* || $(cline 5) == "  ╒"* ]] ||
    fail "covered frame not light grey"
[[ $(cline 11) == *"[97m"*"[44mwhite on blue"* || $(cline 11) == *"[97;44mwhite on blue"* ]] ||
    fail "stream colours: white on blue missing"

# ---- keys ---------------------------------------------------------------------------
expect_keys=()
send_key() {  # send_key TMUX-KEY 'EXPECTED-CODE...' [-l|-H]
    local n=${#expect_keys[@]} i code got
    case ${3:-} in
    -l) tmx send-keys -t main -l "$1" ;;
    -H) tmx send-keys -t main -H $1 ;;
    *) tmx send-keys -t main "$1" ;;
    esac
    for code in $2; do
        expect_keys+=("$code")
        for ((i = 0; i < 300; i++)); do
            [[ -f $work/keys.log && $(wc -l <"$work/keys.log") -gt $n ]] && break
            sleep 0.1
        done
        got=$(sed -n "$((n + 1))p" "$work/keys.log" 2>/dev/null)
        [[ $got == "$code" ]] || fail "key $1: got '${got}', expected $code"
        n=$((n + 1))
    done
}
send_key Up 4800
send_key Down 5000
send_key Left 4b00
send_key Right 4d00
send_key F9 4300
send_key F10 4400
send_key Home 4700
send_key End 4f00
send_key PPage 4900
send_key NPage 5100
send_key IC 5200
send_key DC 5300
send_key BTab 0f00
send_key BSpace 0008
send_key Enter 000d
send_key Escape 001b
send_key a 0061
send_key C-y 0019
send_key Tab 0009
send_key C-End 7500
send_key 'é' 0082 -l
send_key '€' ff00 -l  # no code page 437 form: a key to refuse
send_key b 0062
# A byte that is no UTF-8 is dropped alone, however many come.
send_key 'ff' '' -H
send_key c 0063
for ((i = 0; i < 15; i++)); do send_key "$(printf 'ff %.0s' {1..1000})" '' -H; done
send_key d 0064
# Sequences the program does not know give nothing, and nothing of them is
# typed.
send_key '1b 5b 39 39 7e' '' -H
send_key '1b 5b 31 3b 33 41' '' -H
send_key e 0065
# Esc typed just before another key, both in one read (as keys typed while
# the program is busy arrive): neither is lost. Alt sent as an Esc prefix is
# the same bytes, so it gives Esc and the key.
send_key '1b 0d' '001b 000d' -H
send_key '1b 1b 5b 42' '001b 5000' -H
send_key M-d '001b 0064'
send_key '1b c3 a9' '001b 0082' -H
# Flow control is off while the program holds the terminal: Ctrl+S and
# Ctrl+Q are keys, and the screen goes on showing what is typed.
send_key C-s 0013
send_key f 0066
wait_for main '^KEY 0066' || fail "the screen froze after Ctrl+S"
send_key C-q 0011

# ---- normal end -------------------------------------------------------------------
tmx send-keys -t main q
wait_for main '^EXIT=0$' || fail "q did not end the demo with status 0"
after=$(pane main -S -100)
grep -q 'Terminal demo' <<<"$after" || fail "last screen gone after the end"
grep -q '^console text$' <<<"$after" || fail "console text gone after the end"
check_modes main "after the end"
# The meta mode (smm) is either never switched on or switched off again.
[[ $(grep -ao $'\e\[?1034[hl]' "$work/main.raw" | tail -n 1) != *h ]] || fail "meta mode left on (smm without rmm)"
tmx pipe-pane -t main

# ---- a Latin-1 locale: the terminal's own charset, ASCII only where it has no form ----
if [[ $(LOCPATH=$locpath LC_ALL=de_DE.ISO-8859-1 locale charmap 2>/dev/null) != ISO-8859-1 ]]; then
    echo "Latin-1 checks skipped: no de_DE.ISO-8859-1 locale (LOCPATH='$locpath'; make_locales.sh makes it with localedef)"
else
    fresh latin1
    tmx pipe-pane -t latin1 -o "cat >>'$work/latin1.raw'"
    run latin1 "LOCPATH='$locpath' LC_ALL=de_DE.ISO-8859-1 DRAL_KEYLOG=$work/latin1.log '$demo'"
    wait_for latin1 'READY' || fail "Latin-1: demo did not come up"
    # Typed in Latin-1: ä (0xE4) and é (0xE9) give their code page 437 codes.
    for typed in 'e4 0084' 'e9 0082'; do
        tmx send-keys -t latin1 -H "${typed% *}"
        wait_for latin1 "KEY ${typed#* }" || fail "Latin-1: byte ${typed% *} did not give key ${typed#* }"
    done
    tmx send-keys -t latin1 q
    wait_for latin1 '^EXIT=0$' || fail "Latin-1: q did not end the demo"
    tmx pipe-pane -t latin1
    # Drawn, and in the last screen written after the end: é (0xE9) as
    # itself, the glyphs and frames Latin-1 lacks as ASCII, and no UTF-8.
    [[ $(LC_ALL=C grep -ao $'glyphs @ # # \xe9tT' "$work/latin1.raw" | wc -l) == 2 ]] ||
        fail "Latin-1: the glyphs line is not in the terminal's charset"
    LC_ALL=C grep -aq '+=\{78\}+' <(sed 's/\x1b\[[0-9;]*m//g; s/\x1b(B//g' "$work/latin1.raw") ||
        fail "Latin-1: the title frame is not drawn in ASCII"
    LC_ALL=C grep -aq $'\xe2\x95' "$work/latin1.raw" && fail "Latin-1: box lines sent as UTF-8"
    tmx kill-session -t latin1
fi

# ---- Ctrl+Z: the shell gets its modes back, fg gives the program its own ------------
fresh stop
tmx send-keys -t stop "clear; DRAL_KEYLOG=$work/stop.log '$demo'" Enter
wait_for stop 'READY' || fail "Ctrl+Z: demo did not come up"
tmx send-keys -t stop C-z
wait_for stop 'Stopped' || fail "Ctrl+Z did not stop the demo"
check_modes stop "after Ctrl+Z"
tmx send-keys -t stop "fg" Enter
wait_for stop 'READY' || fail "fg: the screen was not drawn again"
tmx send-keys -t stop C-s
tmx send-keys -t stop q
tmx send-keys -t stop "echo END-OF-\$((6 * 7))" Enter
wait_for stop '^END-OF-42$' || fail "q after fg did not end the demo"
[[ $(cat "$work/stop.log" 2>/dev/null | tr '\n' ' ') == "0013 0071 " ]] ||
    fail "after fg: keys were '$(cat "$work/stop.log" 2>/dev/null | tr '\n' ' ')', expected Ctrl+S and q"
check_modes stop "after the end that followed fg"
tmx kill-session -t stop

# ---- a resize while the program works, not waiting for a key -----------------------
# Narrower, then back: the columns the terminal cut come back only by a
# redraw, which is due at the next frame the program presents.
fresh busy
run busy "'$demo' busy '$work/go-on'"
wait_for busy 'BUSY [0-9]' || fail "busy: demo did not come up"
tmx resize-window -t busy -x 70 -y 25
wait_for busy '^╒═{69}$' || fail "busy: the terminal did not get narrower"
tmx resize-window -t busy -x 80 -y 25
wait_for busy '^╒═{78}╕$' || fail "resize while busy: the screen was not drawn again: $(pane busy | head -n 1)"
touch "$work/go-on"
wait_for busy 'READY' || fail "busy: the demo did not go on"
tmx send-keys -t busy q
wait_for busy '^EXIT=0$' || fail "busy: q did not end the demo"
tmx kill-session -t busy

# ---- a terminal whose strings carry padding ($<5>): padded, never printed ------------
fresh vt100
run vt100 "TERM=vt100 '$demo'"
wait_for vt100 'READY' || fail "TERM=vt100: demo did not come up"
tmx send-keys -t vt100 q
wait_for vt100 '^EXIT=0$' || fail "TERM=vt100: q did not end the demo"
vt100_pane=$(pane vt100 -S -100)
grep -q '\$<' <<<"$vt100_pane" && fail "TERM=vt100: padding printed as text: $(grep -m1 '\$<' <<<"$vt100_pane")"
grep -q '^│ Terminal demo  *│$' <<<"$vt100_pane" || fail "TERM=vt100: the title box is not 80 columns in the last screen"
check_modes vt100 "after TERM=vt100"
tmx kill-session -t vt100


# ---- signals: the terminal given back, then the process ends by the signal -----
# Ctrl+C and Ctrl+\ from the keyboard; the others sent as another process or
# a crash would.
for sig in INT:C-c QUIT:'C-\' TERM: HUP: ABRT: SEGV: BUS: FPE: ILL:; do
    name=${sig%%:*}
    key=${sig#*:}
    number=$(kill -l "$name")
    fresh "sig$name"
    run "sig$name" "perl '$work/status.pl' '$demo'"
    wait_for "sig$name" 'READY' || { fail "SIG$name: demo did not come up"; continue; }
    if [[ -n $key ]]; then
        tmx send-keys -t "sig$name" "$key"
    else
        shell_pid=$(tmx display -p -t "sig$name" '#{pane_pid}')
        demo_pid=$(pgrep -P "$(pgrep -P "$shell_pid" | head -n 1)" | head -n 1)
        [[ -n $demo_pid ]] && kill -s "$name" "$demo_pid" || fail "SIG$name: demo process not found"
    fi
    wait_for "sig$name" "^STATUS=signal $number\$" ||
        fail "SIG$name: not ended by the signal: $(pane "sig$name" -S -100 | grep STATUS=)"
    grep -q 'Terminal demo' <<<"$(pane "sig$name" -S -100)" || fail "SIG$name: last screen gone"
    check_modes "sig$name" "after SIG$name"
    tmx kill-session -t "sig$name"
done

# A failed assertion aborts: the same.
fresh abort
run abort "perl '$work/status.pl' '$demo' abort"
wait_for abort "^STATUS=signal $(kill -l ABRT)\$" || fail "abort: not ended by SIGABRT"
grep -q 'Terminal demo' <<<"$(pane abort -S -100)" || fail "abort: last screen gone"
check_modes abort "after abort"

# A shell that runs the program sees the signal as 128 + its number.
fresh shell
run shell "'$demo'"
wait_for shell 'READY' || fail "demo did not come up for SIGTERM in the shell"
shell_pid=$(tmx display -p -t shell '#{pane_pid}')
kill -s TERM "$(pgrep -P "$shell_pid" | head -n 1)"
wait_for shell '^EXIT=143$' || fail "SIGTERM: the shell did not see status 143"

# ---- the fatal path: terminal given back, then the message ---------------------------
run main "'$demo' fatal"
wait_for main '^EXIT=255$' || fail "fatal: status not 255"
grep -q '^disp2: demo failure (program aborted)$' <<<"$(pane main -S -100)" || fail "fatal: message not readable"
check_modes main "after the fatal path"

# ---- standard output redirected: the screen goes to the terminal ---------------------
run main "'$demo' >$work/redirected.out"
wait_for main 'READY' || fail "redirected: demo did not draw on the terminal"
tmx send-keys -t main q
wait_for main '^EXIT=0$' || fail "redirected: status not 0"
[[ $(cat "$work/redirected.out") == "console text" ]] || fail "redirected: standard output was '$(cat "$work/redirected.out")'"

# ---- standard output a closed pipe: writes fail, the program goes on ------------
fresh pipe
run pipe "perl '$work/closed-pipe.pl' '$demo'"
wait_for pipe 'READY' || fail "closed pipe: the demo did not go on after its console text"
tmx send-keys -t pipe q
wait_for pipe '^STATUS=exit 0$' || fail "closed pipe: $(pane pipe -S -100 | grep STATUS=)"
check_modes pipe "after a closed pipe"

# ---- a terminal too small is refused before it is touched ----------------------------
new_session narrow 70 25
run narrow "'$demo'"
wait_for narrow '^EXIT=1$' || fail "70 columns: status not 1"
narrow_pane=$(pane narrow -J -S -100)
grep -q '70 columns and 25 rows; this program needs at least 80 columns and 25 rows' <<<"$narrow_pane" ||
    fail "70 columns: no clear message"
grep -q 'Terminal demo' <<<"$narrow_pane" && fail "70 columns: the screen was drawn"
check_modes narrow "after the refusal"

new_session short 80 20
run short "'$demo'"
wait_for short '^EXIT=1$' || fail "20 rows: status not 1"

# ---- a terminal that cannot place its cursor ----------------------------------------
run main "TERM=dumb '$demo'"
wait_for main '^EXIT=1$' || fail "TERM=dumb: status not 1"
grep -q 'cannot use the terminal type "dumb"' <<<"$(pane main -J)" || fail "TERM=dumb: no clear message"
check_modes main "after TERM=dumb"

# ---- no terminal at all ------------------------------------------------------------
setsid -w "$demo" </dev/null >"$work/none.out" 2>"$work/none.err"
status=$?
[[ $status == 1 ]] || fail "no terminal: status $status, expected 1"
grep -q 'needs a terminal' "$work/none.err" || fail "no terminal: message was '$(cat "$work/none.err")'"

tmux_lib_finish
