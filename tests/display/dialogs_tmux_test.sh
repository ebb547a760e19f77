#!/bin/bash
# The dialogs on a real terminal: a licence text of a few hundred lines paged
# in the viewer, then an input field, a question box and a menu, each driven
# with real keys through a private tmux server.
# Usage: dialogs_tmux_test.sh <dialogs_demo>. Exit 77 (skipped) without tmux.
set -u

demo=$1
source "$(dirname "$0")/../tmux_lib.sh"
tmux_lib_start dialogs

# 400 numbered lines, one of them longer than a display line.
for ((i = 0; i < 400; i++)); do
    printf 'L%03d The licensee may use the product as this clause says.\r\n' "$i"
done >"$work/license.doc"

new_session main 80 25
run main "DRAL_DRIVE_D='$work' '$demo' 'D:\\LICENSE.DOC'"
wait_for main '^│ L018' || fail "viewer did not show the first screenful"

screen=""
line() { sed -n "$(($1 + 1))p" <<<"$screen"; }
snap() { screen=$(pane main); }

# expect_rows FIRST LAST: the window rows 5 and 22 show these lines.
expect_rows() {
    snap
    [[ $(line 5) == "│ $1 "* ]] || fail "$2: row 5 is '$(line 5)', expected $1"
    [[ $(line 22) == "│ $3"* ]] || fail "$2: row 22 is '$(line 22)', expected '$3'"
}

snap
[[ $(line 4) == "╒═"*"╕" ]] || fail "viewer frame top: $(line 4)"
[[ $(line 24) == "╘═"*"╛" ]] || fail "viewer frame bottom: $(line 24)"
[[ $(line 23) == "│ L018 "* ]] || fail "19 lines: row 23 is $(line 23)"
[[ $(line 1) == *"Dialogs demo"* ]] || fail "title box: $(line 1)"

tmx send-keys -t main NPage
wait_for main '^│ L036' || fail "Page Down did not page"
expect_rows L018 "Page Down" L035
tmx send-keys -t main NPage
wait_for main '^│ L054' || fail "second Page Down did not page"
expect_rows L036 "second Page Down" L053
tmx send-keys -t main End
wait_for main '^│ L399' || fail "End did not reach the last line"
expect_rows L382 "End" L399
[[ $(line 23) =~ ^│\ +│$ ]] || fail "End: the last row is not blank: $(line 23)"
tmx send-keys -t main PPage
wait_for main '^│ L364 ' || fail "Page Up did not page back"
tmx send-keys -t main Home
wait_for main '^│ L000' || fail "Home did not go back to the top"

tmx send-keys -t main Escape
wait_for main '^VIEWED 1' || fail "Esc did not end the viewer"
snap
[[ $(line 5) == "  Directory: C:\\DRAL░"* ]] || fail "input field: $(line 5)"
tmx send-keys -t main End
tmx send-keys -t main -l '\APP'
tmx send-keys -t main Enter
wait_for main '^INPUT 1 \[C:\\DRAL\\APP\]' || fail "input field result: $(pane main | tail -1)"

wait_for main 'Go on\?' || fail "question box not shown"
tmx send-keys -t main x
tmx send-keys -t main y
wait_for main '^ASKED 89' || fail "question answer: $(pane main | tail -1)"

wait_for main 'Français' || fail "menu not shown with its code page 437 letter"
tmx send-keys -t main Down
tmx send-keys -t main Down
tmx send-keys -t main Enter
wait_for main '^MENU 2 DONE' || fail "menu choice: $(pane main | tail -1)"
tmx send-keys -t main q
wait_for main '^EXIT=0$' || fail "demo did not end with status 0"

# A licence on a slow medium: the file is a FIFO whose writer holds back the
# text until told, so the viewer waits in its read. The please-wait box must
# be on the terminal meanwhile, not only in the screen's memory.
mkfifo "$work/slow.doc" "$work/go"
{
    exec 3>"$work/slow.doc"
    read -r _ <"$work/go"
    for ((i = 0; i < 30; i++)); do printf 'S%03d A line that came late.\r\n' "$i" >&3; done
} &
writer=$!
new_session slow 80 25
run slow "DRAL_DRIVE_D='$work' '$demo' 'D:\\SLOW.DOC'"
wait_for slow '│  Please wait\.\.\.  │' || fail "the please-wait box is not shown while the file is read"
timeout 30 bash -c "echo >'$work/go'" || fail "the viewer never opened the slow file"
# A FIFO cannot be read a second time, so the viewer's window stays empty;
# what counts is that the box goes once the read is over.
for ((i = 0; i < 300; i++)); do
    pane slow | grep -q 'Please wait' || break
    sleep 0.1
done
[[ -z $(pane slow | grep 'Please wait') ]] || fail "the please-wait box stayed after the read"
tmx kill-session -t slow
kill "$writer" 2>/dev/null
wait

tmux_lib_finish
