# Helpers shared by the scripts in this folder; sourced, not run.

fw_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# True when the Debian package is installed. The status is read whole
# rather than piped into grep -q, which may end before dpkg-query has written
# it all and fail a pipefail pipeline by chance.
is_installed() {
    local status
    status=$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null) || return 1
    [[ $status == *"ok installed"* ]]
}

# Installs, with apt-get, those of the given packages that are missing.
# Quiet when nothing is missing.
install_missing() {
    local missing=() p
    for p in "$@"; do
        is_installed "$p" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=300 "${missing[@]}" >/dev/null
}

# Runs a command with a private, empty /var/tmp and a network namespace of
# its own (where the single-instance lock's name lives) where this machine
# allows it: another updater running here would end ours at once.
in_private_var_tmp() {
    if [ "$(id -u)" -ne 0 ] || ! unshare -m -n true 2>/dev/null; then
        echo "(no private namespaces here: a running updater would end ours at once)" >&2
    fi
    bash "$fw_root/tests/support/private_var_tmp.sh" "$@"
}

# Runs the calling script again, once, on a private Xvfb display (no TCP, as
# xvfb-run sets) of the given screen, WIDTHxHEIGHTxDEPTH; FW_UNDER_XVFB marks
# the run under it, where this returns at once.
#   under_xvfb 1280x1024x24 "$0" "$@"
under_xvfb() {
    [ -z "${FW_UNDER_XVFB:-}" ] || return 0
    local screen=$1; shift
    FW_UNDER_XVFB=1 exec xvfb-run -a -s "-screen 0 $screen" bash "$@"
}

# Sets the environment of the cross build's Windows programs under Wine in
# the prefix $1, and makes the prefix on first use (wineboot, about 15 s;
# under a lock, so that programs started at once, as ctest -j starts tests,
# wait for the one that makes it).
wine_prefix() {
    export WINEPREFIX=$1
    export WINEDEBUG=${WINEDEBUG:--all}
    # No .NET or HTML engine to install; a program that crashes ends with
    # its fault instead of waiting in Wine's debugger.
    export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
    export WINELOADER=/usr/lib/wine/wine64
    [ -f "$WINEPREFIX/system.reg" ] && return 0
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        [ -f "$WINEPREFIX/system.reg" ] && exit 0
        timeout 180 "$WINELOADER" wineboot -u >"$WINEPREFIX.wineboot.log" 2>&1 \
            || { cat "$WINEPREFIX.wineboot.log" >&2; exit 1; }
    ) 9>"$WINEPREFIX.lock"
}

# Runs a command as one named step and records its time and outcome: in the
# file $FW_STEP_LOG when it is set (scripts/test.sh prints the table at the
# end), and on standard output. The step's exit status is the command's.
step() {
    local name=$1; shift
    local start=$SECONDS status=0
    echo "== $name"
    # In the background, so that errexit holds inside the command (in an
    # "||" list bash would ignore it in every function the command calls).
    "$@" &
    wait $! || status=$?
    local took=$((SECONDS - start))
    echo "== $name: $( [ $status -eq 0 ] && echo ok || echo "FAILED ($status)" ) in ${took} s"
    [ -z "${FW_STEP_LOG:-}" ] || printf '%s\t%s\t%s\n' "$name" "$took" "$status" >>"$FW_STEP_LOG"
    return $status
}

# Prints the steps recorded in $FW_STEP_LOG as a table, with the total.
print_step_table() {
    [ -s "${FW_STEP_LOG:-}" ] || return 0
    local total=0 name took status
    echo
    printf '| %-28s | %8s | %-7s |\n' "Step" "Time" "Result"
    printf '|%s|%s|%s|\n' "------------------------------" "----------" "---------"
    while IFS=$'\t' read -r name took status; do
        total=$((total + took))
        printf '| %-28s | %5d:%02d | %-7s |\n' "$name" $((took / 60)) $((took % 60)) \
            "$( [ "$status" -eq 0 ] && echo ok || echo "FAILED" )"
    done <"$FW_STEP_LOG"
    printf '| %-28s | %5d:%02d | %-7s |\n' "all" $((total / 60)) $((total % 60)) ""
}
