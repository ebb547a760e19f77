#!/bin/bash
# dral-medium end to end: a product made here from scratch (files in
# folders, its licence and configuration script under names of its own, two
# languages, a description) is built into a medium, checked, installed
# unattended and on a terminal (tmux), bundled into one program and installed
# from that; the static installer runs in a chroot that holds nothing but the
# medium and /dev nodes; and each broken medium of a table gets its error
# line from check.
# Usage: dral_medium_test.sh <dral-medium> <zub> <demo install.ml> [<dral-install-static>]
set -u

tool=$(realpath "$1")
zub=$(realpath "$2")
demo_ml=$(realpath "$3")
static=${4:-}
source "$(dirname "$0")/../tmux_lib.sh"
tmux_lib_start medium
export TZ=UTC

# ---- the product -------------------------------------------------------------
product=$work/product
mkdir -p "$product/bin" "$product/doc/en" "$product/data"
printf 'Acme Writer\n' >"$product/README.TXT"
printf 'ACME WRITER -- TERMS OF USE\n\nUse it well.\n' >"$product/TERMS.TXT"
head -c 20000 /dev/urandom >"$product/data/fonts.bin"
seq 1 3000 >"$product/doc/en/manual.txt"
printf '#!/bin/sh\necho acme configured\n' >"$product/acmecfg.sh"
printf 'tool\n' >"$product/bin/acme.dat"
chmod +x "$product/acmecfg.sh"
touch -d '2024-05-06 07:08:10' "$product"/README.TXT "$product"/TERMS.TXT "$product"/acmecfg.sh "$product"/bin/* \
    "$product"/doc/en/* "$product"/data/*
printf 'colour=blue\n' >"$work/acme.cfg"

# Two languages: the demo's texts, with the product's name.
sed 's/Dral/Acme/g' "$demo_ml" >"$work/acme.ml"
cat >"$work/acme.ini" <<'EOF'
[product]
title = Acme Writer Setup
destination = C:\ACMEW
licence = TERMS.TXT
config_program = acmecfg.sh
supplied = acme.cfg
EOF

build() {  # build MEDIUM [extra options]: the product into MEDIUM
    "$tool" build --description "$work/acme.ini" --languages "$work/acme.ml" --supplied "$work/acme.cfg" \
        "${@:2}" "$product" "$1"
}

# check_installed DIR WHAT: every product file and the supplied one.
check_installed() {
    local f
    for f in README.TXT TERMS.TXT data/fonts.bin doc/en/manual.txt bin/acme.dat acmecfg.sh; do
        cmp -s "$product/$f" "$1/$f" || fail "$2: $f is not the product's"
    done
    cmp -s "$work/acme.cfg" "$1/acme.cfg" || fail "$2: the supplied acme.cfg was not copied"
}

# ---- build, check, reproducible -------------------------------------------------
medium=$work/medium
out=$(build "$medium" 2>&1) || { fail "build: $out"; tmux_lib_finish; exit 1; }
for f in DRALDATA.ZUB INSTALL install.ml install.ini acme.cfg; do
    [[ -f $medium/$f ]] || fail "build: no $f on the medium"
done
[[ -x $medium/INSTALL ]] || fail "build: INSTALL cannot be started"
out=$("$tool" check "$medium" 2>&1)
status=$?
((status == 0)) || fail "check of the built medium: status $status: $out"
[[ $out == "0 errors, 0 warnings" ]] || fail "check of the built medium says: $out"
"$zub" l "$medium/DRALDATA.ZUB" | grep -q 'doc\\en\\manual.txt' || fail "member names are not relative to the product"

SOURCE_DATE_EPOCH=1700000000 build "$work/again" >/dev/null 2>&1
SOURCE_DATE_EPOCH=1700000000 build "$work/again2" >/dev/null 2>&1
diff -r "$work/again" "$work/again2" >/dev/null || fail "the same inputs gave another medium"
build "$work/stored" -0 >/dev/null 2>&1 || fail "build -0 failed"
"$zub" l "$work/stored/DRALDATA.ZUB" | grep -q lzo2 && fail "build -0 compressed members"

# A medium that exists is not built over; one with errors is not written.
out=$(build "$medium" 2>&1) && fail "build over an existing medium: $out"
printf '[product]\ntitle = x\nlicence = NOPE.TXT\n' >"$work/bad.ini"
out=$("$tool" build --description "$work/bad.ini" --languages "$work/acme.ml" "$product" "$work/bad" 2>&1)
status=$?
((status == 1)) || fail "build with errors: status $status"
grep -q 'bad/DRALDATA.ZUB: error: the licence NOPE.TXT is not a member' <<<"$out" || fail "build with errors says: $out"
[[ -e $work/bad ]] && fail "a medium with errors was written"
ls -A "$work" | grep -q '^\.bad' && fail "the scratch folder of a failed build stayed"

# ---- unattended from the folder ----------------------------------------------------
dest=$work/inst1
out=$("$medium/INSTALL" --unattended --accept-licence --dest "$dest" 2>&1) || fail "unattended: $out"
check_installed "$dest" "unattended"

# ---- on a terminal: its own title and proposed destination ---------------------------
c=$work/c
mkdir -p "$c"
new_session term 80 25
run term "cd '$c' && DRAL_DRIVE_C='$c' '$medium/INSTALL'"
wait_for term 'English' || fail "tmux: no language menu"
tmx send-keys -t term Enter
wait_for term 'Acme Writer Setup' || fail "tmux: the title is not the description's"
wait_for term 'Welcome to the installation of Acme' || fail "tmux: no welcome"
tmx send-keys -t term Enter
wait_for term 'C:\\ACMEW' || fail "tmux: the proposed destination is not the description's"
tmx send-keys -t term Enter
wait_for term 'Please read the licence agreement' || fail "tmux: no licence prompt"
tmx send-keys -t term Space
wait_for term 'ACME WRITER -- TERMS OF USE' || fail "tmux: the licence shown is not TERMS.TXT"
tmx send-keys -t term Escape
wait_for term "type 'I agree'" || fail "tmux: no agreement field"
tmx send-keys -t term -l 'I agree'
tmx send-keys -t term Enter
wait_for term 'EXIT=|[Cc]onfigur' || fail "tmux: the installation did not end"
tmx send-keys -t term Escape
wait_for term '^EXIT=' || fail "tmux: the installer did not end"
check_installed "$c/ACMEW" "tmux"

# ---- the bundle ------------------------------------------------------------------------
bundle=$work/acme-setup
out=$("$tool" bundle "$medium" "$bundle" 2>&1) || fail "bundle: $out"
[[ -x $bundle ]] || fail "the bundle cannot be started"
"$zub" t -q "$bundle" >/dev/null 2>&1 || fail "zub t does not read the archive inside the bundle"
"$zub" l "$bundle" | grep -q 'TERMS.TXT' || fail "zub l does not list the bundle's archive"
mkdir -p "$work/xb" && (cd "$work/xb" && "$zub" x -q "$bundle" README.TXT >/dev/null 2>&1)
cmp -s "$work/xb/README.TXT" "$product/README.TXT" || fail "zub x does not extract from the bundle"
out=$("$tool" check "$bundle" 2>&1) || fail "check of the bundle: $out"
# From another folder, with no medium beside it: everything comes from the file.
mkdir -p "$work/elsewhere"
out=$(cd "$work/elsewhere" && "$bundle" --unattended --accept-licence --dest "$work/inst2" --log setup.log 2>&1) ||
    fail "unattended from the bundle: $out"
check_installed "$work/inst2" "bundle"
grep -q "medium $bundle" "$work/elsewhere/setup.log" || fail "the log does not name the bundle as the medium"
# A damaged bundle is refused by check, and the installer says so.
cp "$bundle" "$work/broken-setup"
printf 'X' | dd of="$work/broken-setup" bs=1 seek=$(($(stat -c %s "$bundle") - 20)) conv=notrunc 2>/dev/null
out=$("$work/broken-setup" --unattended --accept-licence --dest "$work/inst3" 2>&1) && fail "a damaged bundle installed"
grep -q 'damaged' <<<"$out" || fail "a damaged bundle: $out"

# ---- broken media: the error line check prints --------------------------------------------
# Each case: a name, a change to a copy of the medium, and the line expected.
broken_cases=(
    "no archive|rm M/DRALDATA.ZUB|M/DRALDATA.ZUB: error: no installation archive on the medium"
    "damaged member|dd if=<(printf XXXX) of=M/DRALDATA.ZUB bs=1 seek=300 conv=notrunc 2>/dev/null|M/DRALDATA.ZUB: error: member "
    "not an archive|printf 'not an archive' >M/DRALDATA.ZUB|M/DRALDATA.ZUB: error: the archive cannot be read"
    "no licence member|sed -i 's/^licence = .*/licence = GONE.TXT/' M/install.ini|M/DRALDATA.ZUB: error: the licence GONE.TXT is not a member of the archive"
    "no config member|sed -i 's/^config_program = .*/config_program = nocfg.exe/' M/install.ini|M/DRALDATA.ZUB: error: the configuration program nocfg.exe is not a member"
    "supplied missing|rm M/acme.cfg|M/acme.cfg: error: the supplied file is not on the medium"
    "unsafe member name|(cd $work && mkdir -p up && echo x >up/evil && cd up && $zub c ../evil.zub evil >/dev/null && sed 's/evil/\\\\vil/' ../evil.zub >../M/DRALDATA.ZUB)|M/DRALDATA.ZUB: error: "
)
for row in "${broken_cases[@]}"; do
    IFS='|' read -r name change expected <<<"$row"
    rm -rf "$work/M" && cp -a "$medium" "$work/M"
    (cd "$work" && eval "$change")
    out=$(cd "$work" && "$tool" check M 2>&1)
    status=$?
    ((status == 1)) || fail "$name: check status $status"
    grep -qF -- "$expected" <<<"$out" || fail "$name: expected '$expected', got: $out"
    grep -qE '^[0-9]+ errors?, [0-9]+ warnings?$' <<<"$out" || fail "$name: no count line"
done
"$tool" check 2>/dev/null
(($? == 2)) || fail "check without a medium: not status 2"

# ---- the static installer in a bare chroot -----------------------------------------------
if [[ -z $static ]]; then
    echo "no static installer in this build: the chroot part skipped"
elif [[ $(id -u) -ne 0 ]]; then
    echo "not root: the chroot part skipped (chroot needs root)"
elif ! chroot_bin=$(command -v chroot) || ! "$chroot_bin" / true 2>/dev/null; then
    echo "chroot is not possible here: the chroot part skipped"
else
    ldd "$medium/INSTALL" 2>&1 | grep -q 'not a dynamic executable' || fail "INSTALL is not static"
    root=$work/root
    mkdir -p "$root/dev" "$root/medium" "$root/c"
    cp -a "$medium/." "$root/medium/"
    cp "$bundle" "$root/acme-setup"
    for n in null zero tty; do cp -a "/dev/$n" "$root/dev/" 2>/dev/null || fail "no /dev/$n node"; done
    out=$(env -i HOME=/c "$chroot_bin" "$root" /medium/INSTALL --unattended --accept-licence --dest /inst 2>&1) ||
        fail "chroot unattended: $out"
    check_installed "$root/inst" "chroot"
    out=$(env -i HOME=/c "$chroot_bin" "$root" /acme-setup --unattended --accept-licence --dest /inst2 2>&1) ||
        fail "chroot bundle: $out"
    check_installed "$root/inst2" "chroot bundle"
    # No terminfo in there: the built-in description of the terminal.
    [[ -e $root/usr/share/terminfo || -e $root/lib/terminfo ]] && fail "the chroot has terminfo"
    new_session bare 80 25
    run bare "env -i HOME=/c TERM=xterm-256color LANG=C.UTF-8 '$chroot_bin' '$root' /acme-setup"
    wait_for bare '^ +English *$' || fail "chroot tmux: no language menu drawn (built-in terminal description): $(pane bare)"
    tmx send-keys -t bare Escape
    tmx send-keys -t bare Escape
    wait_for bare '^EXIT=' || fail "chroot tmux: the installer did not end"
fi

tmux_lib_finish
