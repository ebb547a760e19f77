# Helpers for shell tests that check programs in a scratch folder. Source it:
# it makes the folder ($work), removed with everything in it, read-only
# files too, when the script ends.
#   fail TEXT             counts and prints a failed check
#   check_lib_finish WHAT  the summary line and the script's status

work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

check_lib_finish() {
    if ((failures > 0)); then
        echo "$failures check(s) failed"
        exit 1
    fi
    echo "all $1 checks passed"
}
