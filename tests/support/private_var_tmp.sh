#!/usr/bin/env bash
# Runs a command with a private, empty /var/tmp where this machine allows it
# (as root, in a mount namespace of its own); elsewhere runs it as it is.
#
# The updater is a single-instance program whose machine-wide lock lives in
# /var/tmp: another updater running here (an engineer's, another test's)
# would otherwise make ours end at once without having run at all. The test
# scripts run their steps in one, and each end-to-end test runs in its own,
# so that two can run side by side.
if [ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null; then
    exec unshare -m sh -c 'mount -t tmpfs tmpfs /var/tmp && exec "$@"' sh "$@"
fi
exec "$@"
