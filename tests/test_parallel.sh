#!/usr/bin/env bash
# The README's command for spreading a folder of bundles over many machines with GNU parallel,
# run on this machine: every bundle's output tree and log must equal those of a plain sequential
# run. Two ways: with two stand-in remote machines, whose ssh is a script that runs the command in
# a directory of its own as that machine's home, so that --transferfile, --return and --cleanup
# really copy and remove files; and with the sshlogin ":" (this machine: nothing is transferred,
# and --workdir ... is left out, since parallel would run local jobs in that empty directory too).
#
# Usage: tests/test_parallel.sh BUILD_DIR     (needs vorkelin and mkseeds built there)
set -euo pipefail

build=$(realpath "$1")
export PATH=$build:$PATH
work=$(mktemp -d "${TMPDIR:-/tmp}/vorkelin-parallel-XXXXXX")
trap 'rm -rf "$work"' EXIT

# A folder of generated bundles: the fuzz seeds (valid bundles of every node kind) and the sample.
mkdir -p "$work/seeds" "$work/sequential/bundles"
"$build/fuzz/mkseeds" "$work/seeds" >/dev/null
cp "$work"/seeds/*.bundle "$work/sequential/bundles/"
"$build/mksample" "$work/sequential/bundles/sample.bundle"
cp -r "$work/sequential" "$work/local"
cp -r "$work/sequential" "$work/remote"
count=$(find "$work/sequential/bundles" -name '*.bundle' | wc -l)

# The plain sequential run.
(cd "$work/sequential" && for b in bundles/*.bundle; do vorkelin -x "$b" >"$b.log" || true; done)

# This machine as the one sshlogin.
(cd "$work/local" &&
    find bundles -name '*.bundle' | parallel --sshlogin : --transferfile {} --return {.} \
        --return {}.log --cleanup 'vorkelin -x {} > {}.log' 2>/dev/null || true)

# Two stand-in machines.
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
export HOME=$work/hosts/\$host SHELL=/bin/sh
cd "\$HOME" || exit 255
exec /bin/sh -c "\$*"
EOS
chmod +x "$work/ssh"
(cd "$work/remote" &&
    parallel --ssh "$work/ssh" --sshloginfile "$work/nodes.txt" --nonall \
        'mkdir -p .parallel/tmp && touch .parallel/tmp/.keep' &&
    find bundles -name '*.bundle' | parallel --ssh "$work/ssh" --joblog "$work/joblog" \
        --sshloginfile "$work/nodes.txt" --workdir ... --transferfile {} --return {.} \
        --return {}.log --cleanup 'vorkelin -x {} > {}.log' || true)

failures=0
for run in local remote; do
    if diff -r "$work/sequential" "$work/$run" >"$work/$run.diff"; then
        echo "ok: $run: $count bundles, output trees and logs equal to the sequential run"
    else
        echo "FAIL: $run differs from the sequential run:" >&2
        head -20 "$work/$run.diff" >&2
        failures=$((failures + 1))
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
        echo "FAIL: $node ran $jobs jobs; files left on it:" >&2
        find "$work/hosts/$node" -type f >&2
        failures=$((failures + 1))
    fi
done
[ "$failures" = 0 ]
