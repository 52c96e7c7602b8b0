#!/usr/bin/env bash
# The README's command for spreading a folder of bundles over many machines with GNU parallel,
# run on this machine: every bundle's output tree and log must equal those of a plain sequential
# run. Two ways: with two stand-in remote machines, whose ssh is a script that runs the command in
# a directory of its own as that machine's home, so that --transferfile, --return and --cleanup
# really copy and remove files; and with the sshlogin ":" (this machine: nothing is transferred,
# and --workdir ... is left out, since parallel would run local jobs in that empty directory too).
#
# The folder holds bundles under any name (with a space, a quote, no extension), a damaged one
# whose job fails, and one whose output a stand-in machine refuses to copy back: the job that
# produced it succeeded, so only the command's own check can tell, and it must.
#
# Usage: tests/test_parallel.sh BUILD_DIR     (needs vorkelin and mkseeds built there)
set -euo pipefail

build=$(realpath "$1")
export PATH=$build:$PATH
work=$(mktemp -d "${TMPDIR:-/tmp}/vorkelin-parallel-XXXXXX")
trap 'rm -rf "$work"' EXIT

# A folder of generated bundles: the fuzz seeds (valid bundles of every node kind), the sample
# under several awkward names, a damaged bundle, and a file that is no bundle (never listed).
mkdir -p "$work/seeds" "$work/sequential/bundles/sub dir"
"$build/fuzz/mkseeds" "$work/seeds" >/dev/null
cp "$work"/seeds/*.bundle "$work/sequential/bundles/"
b=$work/sequential/bundles
"$build/mksample" "$b/sample.bundle"
cp "$b/sample.bundle" "$b/with space.dat"
cp "$b/sample.bundle" "$b/sub dir/it's (1).assets"
cp "$b/sample.bundle" "$b/noext"
cp "$b/sample.bundle" "$b/lost.dat"
head -c 300 "$b/sample.bundle" >"$b/damaged.bundle"
echo "not a bundle" >"$b/notes.txt"
cp -r "$work/sequential" "$work/local"
cp -r "$work/sequential" "$work/remote"

# The README's way of finding the bundles: by their first eight bytes, whatever their names.
list_bundles() {
    find bundles -type f -exec sh -c \
        'for f; do head -c 8 "$f" | grep -qx UnityRaw && printf "%s\0" "$f"; done' sh {} + \
        >bundles.list
}
# The README's check after parallel: every bundle's output directory and log came back.
check_returned() {
    local missing=0 f
    while IFS= read -r -d '' f; do
        if ! [ -d "$f.d" ] || ! [ -f "$f.log" ]; then
            echo "no output came back for $f" >&2
            missing=$((missing + 1))
        fi
    done <bundles.list
    return "$missing"
}

# The plain sequential run.
(cd "$work/sequential" && list_bundles &&
    while IFS= read -r -d '' f; do vorkelin -x -d "$f.d" "$f" >"$f.log" || true; done <bundles.list)
count=$(tr -cd '\0' <"$work/sequential/bundles.list" | wc -c)
# rsync 3.2.4 and later pass file names to the far side as they are; GNU parallel quotes them for
# a shell, as older rsync needs.
export RSYNC_OLD_ARGS=1

# This machine as the one sshlogin.
local_status=0
(cd "$work/local" && list_bundles &&
    parallel -0 -a bundles.list --sshlogin : --transferfile {} --return {}.d --return {}.log \
        --cleanup 'vorkelin -x -d {}.d {} > {}.log' 2>/dev/null) || local_status=$?

# Two stand-in machines, which refuse to send back anything of lost.dat.
mkdir -p "$work/hosts/node1" "$work/hosts/node2"
printf 'node1\nnode2\n' >"$work/nodes.txt"
cat >"$work/ssh" <<EOS
#!/bin/sh
# ssh [options] host [--] command: runs the command with $work/hosts/host as home. Like sshd, it
# sets HOME and SHELL for the login: parallel's worker on the far side starts jobs with \$SHELL,
# and the caller's environment (a CI runner's, say) may not have it.
while [ \$# -gt 0 ]; do case \$1 in -p|-l|-o|-i) shift 2 ;; -*) shift ;; *) break ;; esac; done
host=\$1; shift
[ "\$1" = "--" ] && shift
case "\$*" in *--sender*lost.dat*) exit 12 ;; esac
export HOME=$work/hosts/\$host SHELL=/bin/sh
cd "\$HOME" || exit 255
exec /bin/sh -c "\$*"
EOS
chmod +x "$work/ssh"
remote_status=0
(cd "$work/remote" && list_bundles &&
    parallel --ssh "$work/ssh" --sshloginfile "$work/nodes.txt" --nonall \
        'mkdir -p .parallel/tmp && touch .parallel/tmp/.keep' &&
    parallel -0 -a bundles.list --ssh "$work/ssh" --joblog "$work/joblog" \
        --sshloginfile "$work/nodes.txt" --workdir ... --transferfile {} --return {}.d \
        --return {}.log --cleanup 'vorkelin -x -d {}.d {} > {}.log' 2>/dev/null) ||
    remote_status=$?

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
# The damaged bundle failed, visibly, in both runs.
for run in local remote; do
    status_var=${run}_status
    if [ "${!status_var}" = 1 ]; then
        echo "ok: $run: parallel ended with 1 (the damaged bundle's job)"
    else
        fail "$run: parallel ended with ${!status_var}, not 1"
    fi
    if ! (cd "$work/$run" && check_returned 2>"$work/$run.missing"); then
        echo "ok: $run: the check reports $(tr '\n' ';' <"$work/$run.missing")"
    else
        fail "$run: the check found every output"
    fi
done
# Which jobs the check reports: the damaged bundle everywhere, and lost.dat's lost output.
grep -q 'damaged.bundle' "$work/local.missing" || fail "local: damaged.bundle not reported"
grep -q 'damaged.bundle' "$work/remote.missing" || fail "remote: damaged.bundle not reported"
grep -q 'lost.dat' "$work/remote.missing" || fail "remote: lost.dat's loss not reported"
# The joblog alone says that job went well: only the check tells.
awk -F'\t' '$9 ~ /lost\.dat/ && $7 != 0 { bad = 1 } END { exit bad }' "$work/joblog" ||
    fail "joblog: lost.dat's job did not end with 0"
for run in local remote; do
    lost=()
    [ "$run" = remote ] && lost=(-x lost.dat.d -x lost.dat.log)
    if diff -r -x bundles.list "${lost[@]}" "$work/sequential" "$work/$run" >"$work/$run.diff"; then
        echo "ok: $run: $count bundles, output trees and logs equal to the sequential run"
    else
        fail "$run differs from the sequential run:"
        head -20 "$work/$run.diff" >&2
    fi
done
# Both machines took part, and --cleanup left no file behind on them (but the one that keeps
# their job directories' parent from being removed while another job creates one).
for node in node1 node2; do
    jobs=$(awk -v n="$node" -F'\t' '$2 == n' "$work/joblog" | wc -l)
    left=$(find "$work/hosts/$node" -type f -not -name .keep | wc -l)
    if [ "$jobs" -gt 0 ] && [ "$left" = 0 ]; then
        echo "ok: $node ran $jobs jobs and was left clean"
    else
        fail "$node ran $jobs jobs; files left on it:"
        find "$work/hosts/$node" -type f >&2
    fi
done
[ "$failures" = 0 ]
