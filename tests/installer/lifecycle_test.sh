#!/bin/bash
# An installation's life with the real installer and no terminal: the
# manifest it leaves, --verify, --repair and --uninstall on it, the
# supplied file put beside the user's on a reinstall, --dry-run, and the
# free-space check on a small tmpfs (in a user and mount namespace of its own).
# Usage: lifecycle_test.sh <installer> <medium folder> <zub>
set -u

installer=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
medium=$(cd "$2" && pwd)
zub=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
source "$(dirname "$0")/../check_lib.sh"

# run NAME [OPTIONS...]: the installer with drive C: at $work/c; status in
# $status, output in $work/NAME.out and $work/NAME.err.
run() {
    local name=$1
    shift
    (cd "$work" && env DRAL_DRIVE_C="$work/c" HOME="$work/home" \
        setsid -w "$installer" "$@" <"${input:-/dev/null}" >"$work/$name.out" 2>"$work/$name.err")
    status=$?
}
install() {
    run "$1" --unattended --accept-licence --medium "$medium" --dest "$2"
}
mkdir -p "$work/c" "$work/home"
dral=$work/c/DRAL

# ---- installed, verified, changed, repaired ---------------------------------------
install inst 'C:\DRAL'
((status == 0)) || fail "install: status $status: $(cat "$work/inst.err")"
# Every file written, with the size and CRC-32 it has on disk.
python3 - "$dral" <<'PY' || fail "install: the manifest does not describe the tree"
import json, os, sys, zlib
dest = sys.argv[1]
doc = json.load(open(os.path.join(dest, "dral-install.json")))
names = sorted(f["name"] for f in doc["files"])
want = sorted(["dral.drv", "dralcfg.exe", "fonts.dat", "license.doc", "manual.txt", "notes.txt",
               "readme.txt", "profile", "factory"])
assert names == want, names
for f in doc["files"]:
    data = open(os.path.join(dest, f["name"]), "rb").read()
    assert f["size"] == len(data), f
    assert int(f["crc32"], 16) == zlib.crc32(data), f
    assert f["read_only"] == (f["name"] == "notes.txt"), f
    assert f["supplied"] == (f["name"] in ("profile", "factory")), f
assert doc["host_folder"].rstrip("/") == os.path.realpath(dest), doc["host_folder"]
assert doc["folders_created"] == [""], doc["folders_created"]
PY

run verify0 --verify 'C:\DRAL'
((status == 0)) || fail "verify clean: status $status: $(cat "$work/verify0.out" "$work/verify0.err")"
[[ -s $work/verify0.out ]] && fail "verify clean: output $(cat "$work/verify0.out")"

echo changed >>"$dral/readme.txt"
rm -f "$dral/manual.txt"
chmod u+w "$dral/notes.txt"
run verify1 --verify "$dral"
((status == 1)) || fail "verify changed: status $status"
real=$(realpath "$dral")
expected="S.5??????   $real/readme.txt
missing     $real/manual.txt
.M.??????   $real/notes.txt"
[[ $(sort "$work/verify1.out") == $(sort <<<"$expected") ]] || fail "verify changed: $(cat "$work/verify1.out")"
run verifyj --verify 'C:\DRAL' --json
((status == 1)) || fail "verify --json: status $status"
python3 - "$work/verifyj.out" <<'PY' || fail "verify --json: $(cat "$work/verifyj.out")"
import json, sys
d = {e["name"]: e for e in json.load(open(sys.argv[1]))["differences"]}
assert sorted(d) == ["manual.txt", "notes.txt", "readme.txt"], d
assert d["manual.txt"]["missing"] and d["readme.txt"]["crc32"] and d["notes.txt"]["read_only"], d
PY

run repair --repair 'C:\DRAL' --medium "$medium"
((status == 0)) || fail "repair: status $status: $(cat "$work/repair.err")"
run verify2 --verify 'C:\DRAL'
((status == 0)) || fail "verify after repair: status $status: $(cat "$work/verify2.out")"
for f in readme.txt manual.txt notes.txt; do
    cmp -s "$dral/$f" <("$zub" x -p "$medium/DRALDATA.ZUB" "$f") || fail "repair: $f differs from the medium"
done
(((8#$(stat -c %a "$dral/notes.txt") & 8#222) == 0)) || fail "repair: notes.txt is not read-only again"

# ---- the supplied file the user changed, on a reinstall -------------------------
echo "colours=2" >>"$dral/profile"
cp "$dral/profile" "$work/users-profile"
install reinst 'C:\DRAL'
((status == 0)) || fail "reinstall: status $status: $(cat "$work/reinst.err")"
cmp -s "$dral/profile" "$work/users-profile" || fail "reinstall: the user's profile was replaced"
cmp -s "$dral/profile.new" "$medium/profile" || fail "reinstall: no profile.new beside it"
[[ -e $dral/factory.new ]] && fail "reinstall: factory.new beside an unchanged factory"
grep -q 'profile.new' "$work/reinst.out" || fail "reinstall: the output does not name profile.new"
# The user's profile stays listed as the first run wrote it: changed, and a
# supplied file.
run verify3 --verify 'C:\DRAL'
((status == 1)) || fail "verify after reinstall: status $status"
[[ $(cat "$work/verify3.out") == "S.5?????? c $real/profile" ]] || fail "verify after reinstall: $(cat "$work/verify3.out")"

# ---- uninstalled ------------------------------------------------------------------
echo mine >"$dral/mine.txt"
echo "more" >>"$dral/readme.txt"
run uninst --uninstall 'C:\DRAL' --unattended
((status == 0)) || fail "uninstall: status $status: $(cat "$work/uninst.err")"
left=$(cd "$dral" && ls -A | sort | tr '\n' ' ')
[[ $left == "dral-install.json mine.txt profile readme.txt " ]] || fail "uninstall: left $left"
grep -q "readme.txt: changed since the installation, kept; .*--purge" "$work/uninst.out" ||
    fail "uninstall: the kept file is not named: $(cat "$work/uninst.out")"
run purge --uninstall 'C:\DRAL' --unattended --purge
((status == 0)) || fail "purge: status $status: $(cat "$work/purge.err")"
left=$(cd "$dral" && ls -A | tr '\n' ' ')
[[ $left == "mine.txt " ]] || fail "purge: left $left"
run verify4 --verify 'C:\DRAL'
((status == 2)) || fail "verify without a manifest: status $status"

# Asked once in the plain dialogue, in the installation's language from the
# medium's language file: No keeps everything, Yes removes it all, and a
# destination the installation made goes with it.
install fresh 'C:\FRESH'
printf 'n\n' >"$work/no"
printf 'y\n' >"$work/yes"
input=$work/no run asked_no --uninstall 'C:\FRESH' --plain --medium "$medium"
((status == 0)) || fail "uninstall declined: status $status: $(cat "$work/asked_no.err")"
grep -q 'Remove Dral from this directory?' "$work/asked_no.out" || fail "uninstall declined: $(cat "$work/asked_no.out")"
[[ -e $work/c/FRESH/readme.txt ]] || fail "uninstall declined: readme.txt was removed"
input=$work/yes run uninst2 --uninstall 'C:\FRESH' --plain --medium "$medium"
((status == 0)) || fail "uninstall fresh: status $status: $(cat "$work/uninst2.err")"
[[ -e $work/c/FRESH ]] && fail "uninstall fresh: the folder is still there: $(ls -A "$work/c/FRESH")"

# ---- a dry run ---------------------------------------------------------------------
run dry --unattended --accept-licence --medium "$medium" --dest 'C:\DRY' --dry-run
((status == 0)) || fail "dry run: status $status: $(cat "$work/dry.err")"
[[ -e $work/c/DRY ]] && fail "dry run: the destination was made"
grep -q '^new       C:\\DRY\\readme.txt$' "$work/dry.out" || fail "dry run: no line for readme.txt: $(cat "$work/dry.out")"
grep -q '^host folder: ' "$work/dry.out" || fail "dry run: no host folder"
grep -q '^space: .* free' "$work/dry.out" || fail "dry run: no space figures"
install again 'C:\AGAIN'
echo mine >>"$work/c/AGAIN/profile"
before=$(cd "$work/c/AGAIN" && ls -l --time-style=+%s && md5sum -- *)
run dry2 --unattended --accept-licence --medium "$medium" --dest 'C:\AGAIN' --dry-run
((status == 0)) || fail "dry run over an installation: status $status"
grep -q '^replaced  C:\\AGAIN\\readme.txt$' "$work/dry2.out" || fail "dry run over an installation: $(cat "$work/dry2.out")"
grep -q '^kept      C:\\AGAIN\\profile$' "$work/dry2.out" || fail "dry run: profile not kept"
grep -q '^new       C:\\AGAIN\\profile.new$' "$work/dry2.out" || fail "dry run: no profile.new"
[[ $(cd "$work/c/AGAIN" && ls -l --time-style=+%s && md5sum -- *) == "$before" ]] || fail "dry run: the installation changed"

# ---- a destination on a small file system ------------------------------------------
# A medium whose archive holds a member larger than the file system.
big=$work/big
mkdir -p "$big/files"
for f in readme.txt license.doc notes.txt; do
    "$zub" x -p "$medium/DRALDATA.ZUB" "$f" >"$big/files/$f"
done
head -c 400000 /dev/urandom >"$big/files/zdata.bin"
(cd "$big/files" && "$zub" c -0 "$big/DRALDATA.ZUB" readme.txt license.doc notes.txt zdata.bin >/dev/null) ||
    fail "small: the archive could not be made"
cp "$medium/install.ml" "$medium/profile" "$medium/factory" "$big"

if ! unshare -rm true 2>/dev/null; then
    echo "SKIP: no user and mount namespace here; the small file system is not tried"
else
    # Inside the namespace the tmpfs lives only as long as the script: its
    # listings go to files outside it.
    unshare -rm bash -s "$work" "$installer" "$big" <<'SH'
work=$1 installer=$2 big=$3
small=$work/small
mkdir -p "$small"
mount -t tmpfs -o size=256k tmpfs "$small" || exit 1
run() {
    local name=$1; shift
    (cd "$work" && env DRAL_DRIVE_C="$small" HOME="$work/home" "$installer" --unattended --accept-licence \
        --medium "$big" "$@" </dev/null >"$work/$name.out" 2>"$work/$name.err")
    echo $? >"$work/$name.status"
    (cd "$small" && find . -mindepth 1 | sort) >"$work/$name.tree"
}
run small_dry --dest 'C:\DRAL' --dry-run
run small --dest 'C:\DRAL'
run small_forced --dest 'C:\DRAL' --no-space-check
for f in "$small"/DRAL/*; do cmp -s "$f" "$big/files/$(basename "$f")" || echo "$f" >>"$work/small_forced.partial"; done
SH
    [[ $(cat "$work/small_dry.status") == 1 ]] || fail "small dry run: status $(cat "$work/small_dry.status")"
    grep -q 'it does not fit' "$work/small_dry.out" || fail "small dry run: $(cat "$work/small_dry.out")"
    [[ -s $work/small_dry.tree ]] && fail "small dry run: wrote $(cat "$work/small_dry.tree")"
    [[ $(cat "$work/small.status") == 1 ]] || fail "small: status $(cat "$work/small.status")"
    grep -q 'not enough space: the installation needs' "$work/small.err" || fail "small: $(cat "$work/small.err")"
    [[ -s $work/small.tree ]] && fail "small: wrote $(cat "$work/small.tree")"
    [[ $(cat "$work/small_forced.status") == 1 ]] || fail "small forced: status $(cat "$work/small_forced.status")"
    grep -q './DRAL/readme.txt' "$work/small_forced.tree" || fail "small forced: nothing was unpacked"
    grep -q 'zdata.bin\|dral-install.json' "$work/small_forced.tree" && fail "small forced: $(cat "$work/small_forced.tree")"
    [[ -e $work/small_forced.partial ]] && fail "small forced: partial files $(cat "$work/small_forced.partial")"
fi

check_lib_finish lifecycle
