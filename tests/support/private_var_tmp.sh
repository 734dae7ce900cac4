#!/usr/bin/env bash
# Runs a command with a private, empty /var/tmp and a network namespace of its
# own where this machine allows it (as root, in namespaces of its own);
# elsewhere runs it as it is.
#
# The updater is a single-instance program whose machine-wide lock is a name
# in the abstract socket namespace, which belongs to the network namespace:
# another updater running here (an engineer's, another test's) would
# otherwise make ours end at once without having run at all. The test
# scripts run their steps in one. The X server's socket is a file and
# stays reachable. The empty /var/tmp shows what the programs leave there.
#
# A checkout (or a build folder, or the current folder) under /var/tmp would
# be hidden by the empty one: its folder directly under /var/tmp is bound
# back in, through a descriptor opened before the mount, so that the tests
# and the programs they start find their files where they were.
#
# With --same-network first, the network namespace stays the caller's: the
# end-to-end tests run inside the test scripts' one and take turns with the
# single-instance lock (concurrent tests, each in a network of its own, left
# a program now and then waiting for good on an X server that never answered).
network=-n
if [ "${1:-}" = "--same-network" ]; then
    network=
    shift
fi
if [ "$(id -u)" -eq 0 ] && unshare -m -n true 2>/dev/null; then
    root=$(cd "$(dirname "$0")/../.." && pwd -P)
    exec unshare -m $network bash -c '
        set -e
        root=$1
        shift
        here=$(pwd -P)
        kept=()
        for d in "$root" "$here"; do
            case "$d" in /var/tmp/?*) ;; *) continue ;; esac
            rest=${d#/var/tmp/}
            top=/var/tmp/${rest%%/*}
            [ "${kept[0]:-}" = "$top" ] || kept+=("$top")
        done
        fd=3
        for d in "${kept[@]}"; do eval "exec $fd<\"\$d\""; fd=$((fd + 1)); done
        mount -t tmpfs tmpfs /var/tmp
        fd=3
        for d in "${kept[@]}"; do
            mkdir -p "$d"
            mount --no-canonicalize --bind "/proc/self/fd/$fd" "$d"
            eval "exec $fd<&-"
            fd=$((fd + 1))
        done
        cd "$here"
        exec "$@"' bash "$root" "$@"
fi
exec "$@"
