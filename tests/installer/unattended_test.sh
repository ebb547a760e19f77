#!/bin/bash
# The installer unattended, as a script or a container runs it: no
# controlling terminal (setsid), standard input from /dev/null, standard output
# and error into files; the medium a read-only folder given with --medium, the
# destination on a scratch drive C:.
# Usage: unattended_test.sh <installer> <medium folder> <staged product folder>
#        <swap_after_line library>.
set -u

installer=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
medium=$(cd "$2" && pwd)
product=$(cd "$3" && pwd)
swap=$(cd "$(dirname "$4")" && pwd)/$(basename "$4")
source "$(dirname "$0")/../check_lib.sh"
real_work=$(realpath "$work")  # as the installer names host folders

members=(license.doc readme.txt manual.txt fonts.dat notes.txt dral.drv dralcfg.exe)

# The medium without the installer, read-only: the program is not copied into it.
disc=$work/disc
mkdir "$disc"
cp -p "$medium"/{DRALDATA.ZUB,install.ml,profile,factory} "$disc"
chmod -R a-w "$disc"
disc_sums=$(cd "$disc" && ls -l --time-style=+%s . && md5sum -- *)

# unattended NAME [OPTIONS...]: runs the installer in a new session with
# drive C: at $work/NAME, HOME elsewhere; status in $status, output in
# $work/NAME.out and $work/NAME.err.
unattended() {
    local name=$1
    shift
    mkdir -p "$work/$name"
    (cd "${from:-$work}" && env DRAL_DRIVE_C="$work/$name" HOME="$work/home" \
        setsid -w "$installer" "$@" </dev/null >"$work/$name.out" 2>"$work/$name.err")
    status=$?
}

# swapped NAME LINE TARGET WITH [OPTIONS...]: as unattended, with the log in
# $work/NAME.log, and another process at work in the destination (played by
# the preloaded swap_after_line): right after the log line that holds LINE,
# TARGET is replaced by WITH, or removed when WITH is empty.
swapped() {
    local name=$1 line=$2 target=$3 with=$4
    shift 4
    mkdir -p "$work/$name"
    (cd "$work" && env DRAL_DRIVE_C="$work/$name" HOME="$work/home" LD_PRELOAD="$swap" \
        ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
        DRAL_AFTER_LINE="$line" DRAL_SWAP_TARGET="$target" ${with:+"DRAL_SWAP_WITH=$with"} \
        setsid -w "$installer" "$@" --log "$work/$name.log" </dev/null >"$work/$name.out" 2>"$work/$name.err")
    status=$?
}

setsid -w sh -c 'exec 3</dev/tty' 2>/dev/null && fail "a new session still has a controlling terminal"

# ---- the whole installation ------------------------------------------------------
unattended whole --unattended --accept-licence --medium "$disc" --log "$work/whole.log"
((status == 0)) || fail "whole: status $status: $(cat "$work/whole.err")"
[[ -s $work/whole.err ]] && fail "whole: standard error: $(cat "$work/whole.err")"
for f in "${members[@]}"; do
    cmp -s "$product/$f" "$work/whole/DRAL/$f" || { fail "whole: $f differs"; continue; }
    staged=$(stat -c %Y "$product/$f")
    got=$(stat -c %Y "$work/whole/DRAL/$f")
    ((got == staged - staged % 2)) || fail "whole: $f has time $got, expected $((staged - staged % 2))"
done
(((8#$(stat -c %a "$work/whole/DRAL/notes.txt") & 8#222) == 0)) || fail "whole: notes.txt is not read-only"
(((8#$(stat -c %a "$work/whole/DRAL/readme.txt") & 8#200) != 0)) || fail "whole: readme.txt is read-only"
cmp -s "$disc/profile" "$work/whole/DRAL/profile" || fail "whole: profile not copied"
cmp -s "$disc/factory" "$work/whole/DRAL/factory" || fail "whole: factory not copied"
grep -q 'configuration program (demo)' "$work/whole.out" && fail "whole: the configuration program ran"
# The closing line ends with the host folder the destination stands for.
[[ $(tail -1 "$work/whole.out") == "Dral has been installed. C:\\DRAL\\ = $real_work/whole/DRAL" ]] ||
    fail "whole: last line of standard output: $(tail -1 "$work/whole.out")"
grep -q '^Extracting: C:\\DRAL\\notes\.txt  Done\.' "$work/whole.out" || fail "whole: no member line"
grep -q $'[\f\x1b]' "$work/whole.out" && fail "whole: control characters on standard output"
[[ $(cd "$disc" && ls -l --time-style=+%s . && md5sum -- *) == "$disc_sums" ]] || fail "whole: the medium changed"

log=$work/whole.log
head -1 "$log" | grep -Eq "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z dral-install [0-9.]+: medium $disc; options: --unattended --accept-licence --medium $disc --log $log\$" ||
    fail "whole: first log line: $(head -1 "$log")"
# The drives in force, then each step; member paths relative to the
# destination, whose host folder is named once; the command line that
# repeats the installation last.
expected_log="drives: A: $disc, C: $work/whole, D: $work
language: 1 English
destination C:\\DRAL\\: created; host folder $work/whole/DRAL
archive test: ok
space: needs (figures) free
extracted license.doc, $(stat -c %s "$product/license.doc") bytes: ok
licence: unpacked, accepted with --accept-licence
licence: deleted"
for f in "${members[@]}"; do
    expected_log+=$'\n'"extracted $f, $(stat -c %s "$product/$f") bytes: ok"
done
expected_log+="
unpacking: ok
supplied file profile: copied
supplied file factory: copied
manifest: dral-install.json, 9 files
installed into C:\\DRAL\\
configuration program: not started (no --run-config)
exit status 0
# the unattended command line that repeats this installation:
dral-install --unattended --accept-licence --medium '$disc' --lang 'English' --dest '$work/whole/DRAL'"
# The space figures depend on the file system the test runs on.
logged=$(tail -n +2 "$log" | sed -E 's/^space: needs .* free$/space: needs (figures) free/')
[[ $logged == "$expected_log" ]] || fail "whole: log: $(diff <(echo "$logged") <(echo "$expected_log"))"
grep -q $'[\xe2\x94\xe2\x95]' "$log" && fail "whole: drawing characters in the log"

# ---- the same destination again: used as it is; quietly --------------------------
unattended whole --unattended --accept-licence --medium "$disc" --quiet --log "$work/whole.log"
((status == 0)) || fail "again: status $status"
[[ $(cat "$work/whole.out") == "Dral has been installed. C:\\DRAL\\ = $real_work/whole/DRAL" ]] ||
    fail "quiet: standard output: $(cat "$work/whole.out")"
grep -Fqx "destination C:\\DRAL\\: exists, used; host folder $work/whole/DRAL" "$work/whole.log" || fail "again: existing destination not logged"
[[ $(grep -c ' dral-install ' "$work/whole.log") == 2 ]] || fail "again: the log was not appended to"

# ---- a host path twice: the same member paths, a recipe that repeats it ------------
# The first run maps the deepest existing folder, the second the destination
# itself: the DOS paths differ, the log's member paths do not. The medium's
# name holds a quote and a command substitution, which the recipe keeps
# as plain text.
odd="$work/it's \$(touch pwned) \\`touch pwned\\` disc"
cp -a "$disc" "$odd"
for run in 1 2; do
    # The second starts in the destination, which becomes the start drive's root.
    from=
    ((run == 2)) && from=$work/twice-host/DRAL
    unattended twice --unattended --accept-licence --medium "$odd" --dest "$work/twice-host/DRAL" --lang deutsch \
        --log "$work/twice-$run.log"
    ((status == 0)) || fail "host path run $run: status $status: $(cat "$work/twice.err")"
done
from=
[[ $(grep '^extracted ' "$work/twice-1.log") == "$(grep '^extracted ' "$work/twice-2.log")" ]] ||
    fail "host path: member lines differ: $(diff <(grep '^extracted ' "$work/twice-1.log") <(grep '^extracted ' "$work/twice-2.log"))"
grep -qx 'extracted readme.txt, [0-9]* bytes: ok' "$work/twice-2.log" || fail "host path: $(grep '^extracted' "$work/twice-2.log")"
grep -Fqx "destination D:\\: exists, used; host folder $work/twice-host/DRAL" "$work/twice-2.log" ||
    fail "host path: destination line: $(grep '^destination' "$work/twice-2.log")"
[[ $(tail -2 "$work/twice-2.log" | head -1) == "# the unattended command line that repeats this installation:" ]] ||
    fail "recipe: comment: $(tail -2 "$work/twice-2.log")"
recipe=$(tail -1 "$work/twice-2.log")
# What a shell makes of the line: the words, and nothing run.
words=$(cd "$work" && bash -c 'dral-install() { printf "<%s>\n" "$@"; }; '"$recipe")
expected_words="<--unattended>
<--accept-licence>
<--medium>
<$odd>
<--lang>
<Deutsch>
<--dest>
<$work/twice-host/DRAL>"
[[ $words == "$expected_words" ]] || fail "recipe: words: $(diff <(echo "$words") <(echo "$expected_words"))"
[[ -e $work/pwned ]] && fail "recipe: the shell ran a command in it"
# And it installs: the installer in place of the name, into a new destination.
mkdir -p "$work/again"
(cd "$work" && env DRAL_DRIVE_C="$work/again" HOME="$work/home" DRAL_INSTALLER="$installer" \
    bash -c 'dral-install() { "$DRAL_INSTALLER" "$@"; }; '"${recipe//"$work/twice-host"/$work/again}" \
    </dev/null >"$work/again.out" 2>&1)
status=$?
((status == 0)) || fail "recipe: status $status: $(cat "$work/again.out")"
cmp -s "$product/readme.txt" "$work/again/DRAL/readme.txt" || fail "recipe: readme.txt not installed"
grep -q '^Dral ist installiert\. ' "$work/again.out" || fail "recipe: not in German"

# ---- a host path, another language, the configuration program ----------------------
unattended cfg --unattended --accept-licence --medium "$disc" --dest ./host/dral --lang deutsch --run-config
((status == 0)) || fail "run-config: status $status: $(cat "$work/cfg.err")"
cmp -s "$product/readme.txt" "$work/host/dral/readme.txt" || fail "host path: readme.txt not installed"
grep -qx "Dral ist installiert\. [D-Z]:.* = $real_work/host/dral" "$work/cfg.out" ||
    fail "German: no closing text: $(grep installiert "$work/cfg.out")"
grep -q '^Dral configuration program (demo)$' "$work/cfg.out" || fail "run-config: the configuration program did not run"

# ---- a destination relative to the start folder, which lies on no drive ----------
# The start folder ($work) becomes a drive of its own; '/' separates levels.
unattended rel --unattended --accept-licence --medium "$disc" --dest sub/dral --log "$work/rel.log"
((status == 0)) || fail "relative: status $status: $(cat "$work/rel.err")"
cmp -s "$product/readme.txt" "$work/sub/dral/readme.txt" || fail "relative: not installed below the start folder"
[[ -z $(ls -A "$work/rel") ]] || fail "relative: something was made on C:"
grep -Fqx 'destination sub/dral is D:\sub\dral\' "$work/rel.log" || fail "relative: log: $(sed -n 3p "$work/rel.log")"
grep -Fqx 'installed into D:\sub\dral\' "$work/rel.log" || fail "relative: log names another form"

# ---- the console text as the locale writes it ---------------------------------------
# Under a UTF-8 locale the language's code page 437 letters leave as UTF-8,
# under any other as the code page 437 bytes themselves.
umlaut=$work/umlaut-disc
cp -a "$disc" "$umlaut"
chmod u+w "$umlaut" "$umlaut/install.ml"
sed -i 's/^inst_end = "Dral ist installiert\.\\n";/inst_end = "Dral ist installiert: \\x84\\x94\\x81\\xE1.\\n";/' "$umlaut/install.ml"
grep -q 'installiert: \\x84' "$umlaut/install.ml" || fail "umlauts: language file not changed"
for locale in C.UTF-8 C; do
    mkdir -p "$work/umlaut-$locale"
    (cd "$work" && env LC_ALL=$locale DRAL_DRIVE_C="$work/umlaut-$locale" HOME="$work/home" \
        setsid -w "$installer" --unattended --accept-licence --medium "$umlaut" --lang deutsch \
        </dev/null >"$work/umlaut-$locale.out" 2>"$work/umlaut-$locale.err")
    status=$?
    ((status == 0)) || fail "umlauts under $locale: status $status: $(cat "$work/umlaut-$locale.err")"
done
[[ $(tail -1 "$work/umlaut-C.UTF-8.out") == "Dral ist installiert: äöüß. C:\\DRAL\\ = $real_work/umlaut-C.UTF-8/DRAL" ]] ||
    fail "umlauts under C.UTF-8: $(tail -1 "$work/umlaut-C.UTF-8.out" | od -c | head -3)"
[[ $(tail -1 "$work/umlaut-C.out") == $'Dral ist installiert: \x84\x94\x81\xE1. C:\\DRAL\\ = '"$real_work/umlaut-C/DRAL" ]] ||
    fail "umlauts under C: $(tail -1 "$work/umlaut-C.out" | od -c | head -3)"

# ---- standard output a pipe that nobody reads: the installation goes on -------------
# The pipe's only reader is closed before the installer starts, so every
# write to standard output fails as after "| head -1".
mkdir -p "$work/piped"
mkfifo "$work/pipe"
exec 4<>"$work/pipe" 5>"$work/pipe" 4<&-
(cd "$work" && env DRAL_DRIVE_C="$work/piped" HOME="$work/home" setsid -w "$installer" --unattended \
    --accept-licence --medium "$disc" </dev/null >&5 2>"$work/piped.err")
status=$?
exec 5>&-
((status == 0)) || fail "closed standard output: status $status"
cmp -s "$disc/factory" "$work/piped/DRAL/factory" || fail "closed standard output: the installation did not finish"

# ---- failures ----------------------------------------------------------------------
unattended nolicence --unattended --medium "$disc"
((status == 1)) || fail "no --accept-licence: status $status"
grep -q "must be accepted with --accept-licence; read it first with: zub x -p '$disc/DRALDATA.ZUB' license.doc | less\$" \
    "$work/nolicence.err" || fail "no --accept-licence: message: $(cat "$work/nolicence.err")"
[[ -z $(ls -A "$work/nolicence") ]] || fail "no --accept-licence: the destination was touched"

damaged=$work/damaged
cp -a "$disc" "$damaged"
chmod u+w "$damaged" "$damaged/DRALDATA.ZUB"
offset=$(grep -obUa 'DRAL DEMO DRIVER' "$damaged/DRALDATA.ZUB" | head -1 | cut -d: -f1)
printf 'X' | dd of="$damaged/DRALDATA.ZUB" bs=1 seek="$offset" conv=notrunc status=none
unattended broken --unattended --accept-licence --medium "$damaged"
((status == 1)) || fail "damaged: status $status"
grep -q '^dral-install: error: The installation archive is damaged; nothing was installed\.$' "$work/broken.err" ||
    fail "damaged: message: $(cat "$work/broken.err")"
[[ -z $(ls -A "$work/broken/DRAL") ]] || fail "damaged: members extracted: $(ls "$work/broken/DRAL")"

# A driver file that another process holds open, as the running product does.
mkdir -p "$work/held/DRAL"
echo "running driver" >"$work/held/DRAL/dral.drv"
mkfifo "$work/held.ready" "$work/held.go"
{
    exec 3<"$work/held/DRAL/dral.drv"
    echo >"$work/held.ready"
    read -r _ <"$work/held.go"
} </dev/null >/dev/null 2>&1 &
holder=$!
read -r _ <"$work/held.ready"
unattended held --unattended --accept-licence --medium "$disc"
echo >"$work/held.go"
wait "$holder"
((status == 1)) || fail "driver file held: status $status"
grep -q '^dral-install: error: Dral is running from this directory: ' "$work/held.err" ||
    fail "driver file held: message: $(cat "$work/held.err")"
[[ $(ls -A "$work/held/DRAL") == dral.drv && $(cat "$work/held/DRAL/dral.drv") == "running driver" ]] ||
    fail "driver file held: the destination changed: $(ls -A "$work/held/DRAL")"

# A destination that takes no files: said so with the reason, no driver file
# blamed, no key asked for. Permissions do not stop the superuser: a
# read-only bind mount does, in a mount namespace of its own.
mkdir -p "$work/rodest/DRAL"
ro_run=()
reason=
if ((EUID != 0)); then
    chmod a-w "$work/rodest/DRAL"
    reason='Permission denied'
elif unshare -m true 2>/dev/null; then
    ro_run=(unshare -m --propagation private sh -c 'mount --bind -o ro "$0" "$0" && exec "$@"' "$work/rodest/DRAL")
    reason='Read-only file system'
fi
if [[ -z $reason ]]; then
    echo "SKIP: no folder could be made read-only (superuser without a mount namespace)"
else
    (cd "$work" && "${ro_run[@]}" env DRAL_DRIVE_C="$work/rodest" HOME="$work/home" \
        setsid -w "$installer" --unattended --accept-licence --medium "$disc" \
        </dev/null >"$work/rodest.out" 2>"$work/rodest.err")
    status=$?
    ((status == 1)) || fail "read-only destination: status $status"
    [[ $(cat "$work/rodest.err") == "dral-install: error: The destination C:\DRAL\ cannot be written: $reason" ]] ||
        fail "read-only destination: message: $(cat "$work/rodest.err")"
    [[ -z $(ls -A "$work/rodest/DRAL") ]] || fail "read-only destination: written: $(ls -A "$work/rodest/DRAL")"
    chmod u+w "$work/rodest/DRAL"
fi

# The licence taken away between its unpack and its check: nothing was agreed to.
swapped gone 'extracted license.doc' "$work/gone/DRAL/license.doc" "" \
    --unattended --accept-licence --medium "$disc"
((status == 1)) || fail "licence gone: status $status"
grep -Fqx 'dral-install: error: C:\DRAL\license.doc was unpacked but can no longer be read: No such file or directory' \
    "$work/gone.err" || fail "licence gone: message: $(cat "$work/gone.err")"
[[ -e $work/gone/DRAL/readme.txt ]] && fail "licence gone: the archive was unpacked"
[[ $(tail -1 "$work/gone.log") == "exit status 1" ]] || fail "licence gone: log ends: $(tail -1 "$work/gone.log")"

# The configuration program replaced after its unpack, by another file or by a
# link to one (inside the drive): what was unpacked is not what would run, so
# nothing runs.
for how in file link; do
    name=swap-$how
    mkdir -p "$work/$name"
    printf '#!/bin/sh\necho "the planted program ran"\nexit 9\n' >"$work/$name/planted.exe"
    chmod 755 "$work/$name/planted.exe"
    with=$work/$name/planted.exe
    if [[ $how == link ]]; then
        ln -s ../planted.exe "$work/$name/to-planted"
        with=$work/$name/to-planted
    fi
    swapped "$name" 'extracted dralcfg.exe' "$work/$name/DRAL/dralcfg.exe" "$with" \
        --unattended --accept-licence --medium "$disc" --run-config
    ((status == 0)) || fail "configuration program replaced by a $how: status $status"
    grep -q 'planted program ran' "$work/$name.out" && fail "configuration program replaced by a $how: it ran"
    grep -Fqx 'The configuration program C:\DRAL\dralcfg.exe could not be started: Not the file that was written: replaced since' \
        "$work/$name.out" || fail "configuration program replaced by a $how: $(tail -2 "$work/$name.out")"
done

# A log that is a link (planted in a shared folder) or a FIFO: refused at
# once, nothing written through the link, nothing installed.
echo "root's own file" >"$work/root-only"
ln -s "$work/root-only" "$work/planted.log"
mkfifo "$work/log.fifo"
for log in "$work/planted.log" "$work/log.fifo"; do
    unattended badlog --unattended --accept-licence --medium "$disc" --log "$log"
    ((status == 1)) || fail "log $log: status $status"
    reason="Is a symbolic link, which is not followed here"
    [[ $log == *.fifo ]] && reason="Not a regular file"
    [[ $(cat "$work/badlog.err") == "dral-install: cannot open the log $log: $reason" ]] ||
        fail "log $log: message: $(cat "$work/badlog.err")"
    [[ -z $(ls -A "$work/badlog") ]] || fail "log $log: something was installed"
done
[[ $(cat "$work/root-only") == "root's own file" ]] || fail "log link: written through"

# A run ended by a signal still ends its log with how it ended.
mkdir -p "$work/term"
(cd "$work" && env DRAL_DRIVE_C="$work/term" HOME="$work/home" LD_PRELOAD="$swap" \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
    DRAL_AFTER_LINE='readme.txt, ' DRAL_RAISE_TERM=1 \
    "$installer" --unattended --accept-licence --medium "$disc" --log "$work/term.log" \
    </dev/null >/dev/null 2>&1)
status=$?
((status == 128 + 15)) || fail "SIGTERM: status $status"
[[ $(tail -1 "$work/term.log") == "exit status: ended by signal 15" ]] ||
    fail "SIGTERM: log ends: $(tail -2 "$work/term.log")"
grep -q 'readme.txt, [0-9]* bytes: ok$' "$work/term.log" || fail "SIGTERM: the log lost its lines"

# A log that stops taking bytes (the file-size limit at its size, as a full
# disk): said on standard error, the run a failure; the installation itself
# goes on.
head -c $((64 * 1024)) /dev/zero >"$work/full.log"
mkdir -p "$work/full"
(cd "$work" && trap '' XFSZ && ulimit -f 64 && env DRAL_DRIVE_C="$work/full" HOME="$work/home" \
    setsid -w "$installer" --unattended --accept-licence --medium "$disc" --log "$work/full.log" \
    </dev/null >"$work/full.out" 2>"$work/full.err")
status=$?
((status == 1)) || fail "log not written: status $status"
[[ $(cat "$work/full.err") == "dral-install: error: cannot write the log $work/full.log: File too large" ]] ||
    fail "log not written: message: $(cat "$work/full.err")"
cmp -s "$disc/factory" "$work/full/DRAL/factory" || fail "log not written: the installation stopped"

# A failure before the drives are set up is in the log too.
(cd "$work" && env DRAL_DRIVE_C="$work/nonexistent" HOME="$work/home" \
    setsid -w "$installer" --unattended --accept-licence --medium "$disc" --log "$work/early.log" \
    </dev/null >/dev/null 2>"$work/early.err")
status=$?
((status == 1)) || fail "early failure: status $status"
[[ $(tail -n +2 "$work/early.log") == "drives: none
DRAL_DRIVE_C: $work/nonexistent: No such file or directory
exit status 1" ]] || fail "early failure: log: $(cat "$work/early.log")"

unattended lang --unattended --accept-licence --medium "$disc" --lang Esperanto
((status == 1)) || fail "unknown language: status $status"
grep -q "unknown language 'Esperanto'; the language file offers: 1 English, 2 Deutsch" "$work/lang.err" ||
    fail "unknown language: message: $(cat "$work/lang.err")"

unattended nomedium --unattended --accept-licence --medium "$work/none"
((status == 1)) || fail "missing medium: status $status"
[[ $(cat "$work/nomedium.err") == "dral-install: the medium $work/none cannot be used: No such file or directory" ]] ||
    fail "missing medium: message: $(cat "$work/nomedium.err")"

unattended nolog --unattended --accept-licence --medium "$disc" --log "$work/none/x.log"
((status == 1)) || fail "log cannot be opened: status $status"
[[ -z $(ls -A "$work/nolog") ]] || fail "log cannot be opened: something was installed"

for bad in "--unattended --bogus" "--dest C:\\X" "--unattended --lang"; do
    # shellcheck disable=SC2086
    unattended badopt $bad
    ((status == 2)) || fail "'$bad': status $status"
    [[ $(tail -1 "$work/badopt.err") == "Try 'dral-install --help'" ]] || fail "'$bad': $(cat "$work/badopt.err")"
    [[ $(wc -l <"$work/badopt.err") == 2 ]] || fail "'$bad': more than two lines"
done

unattended help --help
((status == 0)) || fail "--help: status $status"
grep -q -- '--accept-licence' "$work/help.out" || fail "--help: no --accept-licence"
grep -q '^  2 ' "$work/help.out" || fail "--help: no status 2"
grep -q 'read it first: zub x -p DIR/DRALDATA.ZUB license.doc | less' "$work/help.out" || fail "--help: the licence hint extracts into the current folder"
unattended version --version
((status == 0)) || fail "--version: status $status"
grep -Eq '^dral-install [0-9.]+$' "$work/version.out" || fail "--version: $(cat "$work/version.out")"

check_lib_finish unattended
