#!/usr/bin/env bash
# Builds the Debian package from a finished build tree, checks it with lintian, unpacks it
# into a scratch root and runs the unpacked program from a working folder elsewhere: its
# shipped files must come from the package's data folder. Then the manual pages must
# render without warnings and the bash completion must complete.
#   package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail

build=$1
source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Its own output folder, so that a "make package" at the same time does not meet it.
cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; fail "cpack"; }
deb=$(ls "$scratch"/out/*.deb)
lintian --fail-on error --tag-display-limit 0 "$deb" >"$scratch/lintian.log" 2>&1 ||
    { cat "$scratch/lintian.log"; fail "lintian reports an error"; }
# Read whole first: grep -q ending early would break dpkg-deb's pipe (pipefail).
control=$(dpkg-deb -I "$deb")
grep -q '^ Section: admin$' <<<"$control" || fail "section"
grep -q '^ Depends: .*libssh' <<<"$control" || fail "dependencies not computed"

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
program="$root/usr/bin/ostrel-upgrade-tool"
[ -x "$program" ] && [ -x "$root/usr/bin/ostrel-pdusim" ] || fail "programs missing"
[ ! -e "$root/usr/bin/files" ] || fail "files beside the installed program"
[ -x "$root/usr/lib/ostrel-upgrade-tool/ostrel-upgrade-worker" ] || fail "the worker program missing"

work="$scratch/work"
mkdir "$work"
cd "$work"
unset DISPLAY

expected="$program: v$(cat "$source/files/version.txt")"
"$program" version >version.out || fail "version status $?"
grep -qxF "$expected" version.out || { cat version.out; fail "version line, expected: $expected"; }
grep -qF "Ostrel Upgrade Tool v$(tr -d '\r\n' <"$source/files/version.txt")" \
    ostrel-upgrade-tool-log.txt || fail "the start banner's version text"

# The help of the unpacked program is the build tree's help, word for word.
"$program" help >help.out || fail "help status $?"
(cd "$scratch" && "$build/bin/ostrel-upgrade-tool" help >"$work/help.expected")
diff help.expected help.out || fail "help differs"

# An empty range: the end address lies below the start, so no address is probed.
"$program" scan 127.0.0.10 127.0.0.9 public >scan.out || fail "scan status $?"
[ -f ip.txt ] && [ ! -s ip.txt ] || fail "scan of an empty range left a device table"

for page in ostrel-upgrade-tool ostrel-pdusim; do
    file="$root/usr/share/man/man1/$page.1.gz"
    rendered=$(MANWIDTH=80 man --warnings -l "$file" 2>"$scratch/man.err") || fail "man $page"
    [ ! -s "$scratch/man.err" ] || { cat "$scratch/man.err"; fail "man $page warns"; }
    grep -q '^NAME' <<<"$rendered" || fail "man $page has no NAME"
    # An escape shown as text was escaped twice.
    ! grep -qF '\-' <<<"$rendered" || fail "man $page shows a roff escape"
done
page=$(man -l "$root/usr/share/man/man1/ostrel-upgrade-tool.1.gz")
grep -q 'OSTREL_TIME_SCALE' <<<"$page" || fail "man page without its environment"

complete_words() {
    bash --norc --noprofile -c '
        source "$1"; shift
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
        _ostrel_upgrade_tool
        printf "%s\n" "${COMPREPLY[@]}"' \
        _ "$root/usr/share/bash-completion/completions/ostrel-upgrade-tool" ostrel-upgrade-tool "$@"
}
[ "$(complete_words --fw)" = "--fwversion" ] || fail "--fw completes to: $(complete_words --fw)"
[ "$(complete_words putl)" = "putlbtconf" ] || fail "putl completes to: $(complete_words putl)"
# A value is not a command: after "--user admin" the next word is still a command.
[ "$(complete_words --user admin li)" = "list" ] || fail "command after an option's value"
touch conf.ini
[ "$(complete_words --conffile conf.)" = "conf.ini" ] || fail "file after --conffile"
[ "$(complete_words --nameconfig conf.ini All_O)" = "$(printf 'All_On\nAll_Off')" ] ||
    fail "outlet states after --nameconfig's file: $(complete_words --nameconfig conf.ini All_O)"
# Each file option offers the files of its kind: a workbook .csv, a journal .jsonl.
touch config.csv cabinet.txt run.jsonl report.out
[ "$(complete_words --lbtconfig c)" = "config.csv" ] ||
    fail "workbook after --lbtconfig: $(complete_words --lbtconfig c)"
[ "$(complete_words --resume r)" = "run.jsonl" ] || fail "journal after --resume"
[ "$(complete_words --report re)" = "report.out" ] || fail "file after --report"
# After --addr the words are addresses (ip.txt's), never commands.
printf '127.0.0.5\n127.0.0.6\n' >ip.txt
[ "$(complete_words --addr 127.0.0.5 127.0.0.)" = "$(printf '127.0.0.5\n127.0.0.6')" ] ||
    fail "addresses after --addr: $(complete_words --addr 127.0.0.5 127.0.0.)"
[ -z "$(complete_words --ad li)" ] || fail "a command after --addr: $(complete_words --ad li)"
[ "$(complete_words --addr 127.0.0.5 --user admin li)" = "list" ] || fail "command after --addr's option"

grep -q 'Exec=ostrel-upgrade-tool' "$root/usr/share/applications/ostrel-upgrade-tool.desktop" ||
    fail "desktop entry"
[ -f "$root/usr/share/icons/hicolor/32x32/apps/ostrel-upgrade-tool.png" ] || fail "icon"
echo "package test passed"
