# Helpers for tests that drive a program on a real terminal inside a private
# tmux server. Source it, then call tmux_lib_start; the server and the work
# folder ($work) go away when the script ends.
#   tmx ARGS...            tmux on the private server
#   wait_for SESSION RE    polls the pane (and its history) for a matching line
#   pane SESSION [ARGS]    the pane's text (capture-pane -p)
#   run SESSION COMMAND    clears the pane and runs COMMAND, then "EXIT=<status>"
#   fail TEXT              counts and prints a failed check
#   tmux_lib_finish        the summary line and the script's status
# Exits 77 (skipped) when tmux is not installed.

if ! command -v tmux >/dev/null 2>&1; then
    echo "tmux is not installed: skipped"
    exit 77
fi

export LC_ALL=C.UTF-8
unset TMUX  # a private server, also when the tests run inside tmux

tmux_shell_cmd="env TERM=xterm-256color LANG=C.UTF-8 LC_ALL=C.UTF-8 PS1='$ ' HISTFILE=/dev/null bash --norc --noprofile"
failures=0

tmx() { tmux -L "$tmux_sock" -f /dev/null "$@"; }

tmux_lib_start() {
    tmux_sock="dral-$1-$$-$RANDOM"
    work=$(mktemp -d)
    trap 'tmx kill-server >/dev/null 2>&1; rm -rf "$work"' EXIT
}

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# A bound on the wait, not a timing assumption: 30 s in steps of 0.1 s.
wait_for() {
    local i
    for ((i = 0; i < 300; i++)); do
        if tmx capture-pane -p -t "$1" -S -200 | grep -Eq -- "$2"; then
            return 0
        fi
        sleep 0.1
    done
    return 1
}

pane() { tmx capture-pane -p -t "$1" "${@:2}"; }

run() {
    tmx send-keys -t "$1" "clear; $2; echo EXIT=\$?" Enter
}

# new_session NAME COLUMNS ROWS: a shell in a window of that size.
new_session() {
    tmx new-session -d -s "$1" -x "$2" -y "$3" "$tmux_shell_cmd" || { echo "tmux could not start"; exit 1; }
    wait_for "$1" '^\$' || fail "no shell prompt in $1"
}

tmux_lib_finish() {
    if ((failures > 0)); then
        echo "$failures check(s) failed"
        exit 1
    fi
    echo "all terminal checks passed"
    exit 0
}
