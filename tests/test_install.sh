#!/usr/bin/env bash
# Package check: the manual page renders cleanly, `cmake --install` lays out a working program and
# its manual page, and the Debian package made by CPack holds exactly those two files with sound
# control fields.
#
# Usage: tests/test_install.sh [--build-dir DIR] [--dpkg-install] [SOURCE_DIR]
#   SOURCE_DIR       the project (default: the parent of this script's directory)
#   --build-dir DIR  use this already configured and built tree instead of configuring and
#                    building a fresh one in a temporary directory (what CTest does)
#   --dpkg-install   also install the package system-wide with dpkg -i, check the installed
#                    program and manual page, then remove the package again (needs root; never
#                    done by CTest)
set -euo pipefail

build_dir=
dpkg_install=0
source_dir=
while [ $# -gt 0 ]; do
    case $1 in
    --build-dir) build_dir=$(realpath "$2"); shift 2 ;;
    --dpkg-install) dpkg_install=1; shift ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) source_dir=$1; shift ;;
    esac
done
[ -n "$source_dir" ] || source_dir=$(dirname "$(realpath "$0")")/..
source_dir=$(realpath "$source_dir")

work=$(mktemp -d "${TMPDIR:-/tmp}/vorkelin-install-XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

page=$source_dir/docs/vorkelin.1
banner=$'vorkelin 0.1\n----------------------------------'

# Runs a program with no arguments and checks its whole output and status: the banner, then the
# missing file name report, status 1; and on standard error only the hint that follows it (a
# library the loader cannot find would show there).
check_runs() {
    local bin=$1 what=$2 out err status=0
    out=$("$bin" 2>"$work/run.err") || status=$?
    err=$(cat "$work/run.err")
    if [ "$status" = 1 ] && [ "$out" = "$banner"$'\nMissing filename ' ] &&
        [ "$err" = "Hint: name a bundle: -x BUNDLE extracts it, -l BUNDLE lists its assets; --help shows every option" ]; then
        pass "$what runs"
    else
        fail "$what: status $status, output: $out, standard error: $err"
    fi
}

# Renders a manual page with man; neither man nor groff may complain.
check_man() {
    local file=$1 out err status=0
    out=$(MANPAGER=cat MANWIDTH=80 man --warnings -l "$file" 2>"$work/man.err") || status=$?
    err=$(cat "$work/man.err")
    if [ "$status" = 0 ] && [ -z "$err" ] && grep -q '^NAME' <<<"$out" &&
        grep -q 'vorkelin - unpack a raw asset bundle' <<<"$out"; then
        pass "man -l $file"
    else
        fail "man -l $file: status $status, stderr: $err"
    fi
}

# --- The manual page in the source tree.
groff_out=$(groff -man -ww -z "$page" 2>&1) || fail "groff exited with $?"
if [ -z "$groff_out" ]; then pass "groff -man -ww -z is silent"; else fail "groff: $groff_out"; fi
check_man "$page"

# --- Build tree.
if [ -z "$build_dir" ]; then
    build_dir=$work/build
    cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DVORKELIN_TESTS=OFF \
        >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure"; exit 1; }
    cmake --build "$build_dir" --target vorkelin -j2 >"$work/build.log" 2>&1 ||
        { cat "$work/build.log"; fail "build"; exit 1; }
fi

# --- cmake --install into a prefix.
prefix=$work/prefix
cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "cmake --install"; exit 1; }
installed=$(cd "$prefix" && find . -type f | sort)
expected=$'./bin/vorkelin\n./share/lintian/overrides/vorkelin\n./share/man/man1/vorkelin.1.gz'
if [ "$installed" = "$expected" ]; then pass "installed files"; else fail "installed files: $installed"; fi
[ -x "$prefix/bin/vorkelin" ] || fail "bin/vorkelin is not executable"
if gzip -dc "$prefix/share/man/man1/vorkelin.1.gz" | cmp -s "$page" -; then
    pass "installed manual page is docs/vorkelin.1, compressed"
else
    fail "installed manual page differs from docs/vorkelin.1"
fi
check_runs "$prefix/bin/vorkelin" "installed bin/vorkelin"
check_man "$prefix/share/man/man1/vorkelin.1.gz"
# man finds the page by name under the prefix's manual tree.
found=$(MANPATH=$prefix/share/man man -w vorkelin 2>/dev/null || true)
if [ "$found" = "$prefix/share/man/man1/vorkelin.1.gz" ]; then
    pass "man -w finds the installed page"
else
    fail "man -w vorkelin with MANPATH=$prefix/share/man gave '$found'"
fi

# --- Debian package.
cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack"; exit 1; }
arch=$(dpkg --print-architecture)
deb=$work/pkg/vorkelin_0.1_$arch.deb
if [ ! -f "$deb" ]; then
    fail "no package $deb; made: $(cd "$work/pkg" && ls)"
    exit 1
fi
pass "cpack made $(basename "$deb")"

contents=$(dpkg-deb -c "$deb")
files=$(awk '$1 !~ /^d/ {print $1, $NF}' <<<"$contents" | sort)
expected_files=$'-rw-r--r-- ./usr/share/man/man1/vorkelin.1.gz\n-rw-r--r-- ./usr/share/lintian/overrides/vorkelin\n-rwxr-xr-x ./usr/bin/vorkelin'
expected_files=$(sort <<<"$expected_files")
if [ "$files" = "$expected_files" ]; then
    pass "package contents"
else
    fail "package contents:"$'\n'"$contents"
fi
owners=$(awk '{print $2}' <<<"$contents" | sort -u)
[ "$owners" = "root/root" ] || fail "package files owned by: $owners"

field() { dpkg-deb -f "$deb" "$1"; }
check_field() {
    local name=$1 want=$2 got
    got=$(field "$name")
    if [ "$got" = "$want" ]; then pass "$name: $got"; else fail "$name is '$got', expected '$want'"; fi
}
check_field Package vorkelin
check_field Version 0.1
check_field Architecture "$arch"
check_field Section utils
description=$(field Description)
if [ "$(head -n 1 <<<"$description")" = "Unpacks a raw asset bundle file into human-readable text dumps" ] &&
    [ "$(wc -l <<<"$description")" -gt 1 ]; then
    pass "Description: summary and long description"
else
    fail "Description: $description"
fi
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
depends=$(field Depends)
if grep -Eq '(^|, )libc6( |,|$)' <<<"$depends"; then pass "Depends: $depends"; else fail "Depends: '$depends'"; fi
dpkg-deb -I "$deb" >/dev/null || fail "dpkg-deb -I"

# lintian, where it is installed: nothing but the two tags of a package without a copyright file
# and a changelog, which wait for the project's licence.
if command -v lintian >/dev/null; then
    tags=$(lintian --no-tag-display-limit "$deb" 2>/dev/null | grep -v -E ': (no-copyright-file|no-changelog)( |$)' || true)
    if [ -z "$tags" ]; then pass "lintian: no other tags"; else fail "lintian:"$'\n'"$tags"; fi
fi

dpkg-deb -x "$deb" "$work/unpacked"
check_runs "$work/unpacked/usr/bin/vorkelin" "packaged /usr/bin/vorkelin"

# --- System-wide installation, on request only.
if [ "$dpkg_install" = 1 ]; then
    if dpkg-query -W vorkelin >/dev/null 2>&1; then
        fail "a vorkelin package is installed already; not touching it"
    elif dpkg -i "$deb" >"$work/dpkg.log" 2>&1; then
        pass "dpkg -i"
        status=$(dpkg-query -W -f '${Status}' vorkelin)
        [ "$status" = "install ok installed" ] || fail "package status: $status"
        check_runs /usr/bin/vorkelin "installed /usr/bin/vorkelin"
        page_path=$(man -w vorkelin 2>/dev/null || true)
        if [ -n "$page_path" ]; then pass "man -w vorkelin: $page_path"; else fail "man -w vorkelin"; fi
        dpkg -r vorkelin >"$work/dpkg-r.log" 2>&1 || { cat "$work/dpkg-r.log"; fail "dpkg -r"; }
        if [ -e /usr/bin/vorkelin ] || [ -e /usr/share/man/man1/vorkelin.1.gz ]; then
            fail "dpkg -r left files behind"
        else
            pass "dpkg -r removed the package"
        fi
    else
        cat "$work/dpkg.log"
        fail "dpkg -i"
    fi
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "all package checks passed"
