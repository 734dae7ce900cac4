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

# Waits at most $2 seconds for process $1, a child of this shell, to end and
# sets exit_status to its exit status, or to "timeout" (after killing it).
wait_for_exit() {
    local pid=$1 limit=$(( ${2:-20} * 20 )) i
    for (( i = 0; i < limit; i++ )); do
        if ! kill -0 "$pid" 2>/dev/null; then
            wait "$pid"; exit_status=$?; return 0
        fi
        sleep 0.05
    done
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    exit_status="timeout"
}

# The scripts' one step timer. Runs a command as one named step and prints
#   == NAME
#   == NAME: ok in 12.3 s        (or "FAILED (STATUS) in 12.3 s")
# and records its time and outcome in the file $FW_STEP_LOG when it is set
# (scripts/test.sh prints the table at the end). A step inside a step (a
# script run as a step that has steps of its own) is recorded one level in,
# and counts in its enclosing step's time only. The step's exit status is
# the command's.
#   step build cmake --build build/debug
step() {
    local name=$1; shift
    local start=${EPOCHREALTIME//[.,]/} status=0 depth=${FW_STEP_DEPTH:-0}
    echo "== $name"
    # In the background, so that errexit holds inside the command (in an
    # "||" list bash would ignore it in every function the command calls).
    FW_STEP_DEPTH=$((depth + 1)) "$@" &
    wait $! || status=$?
    local ms=$(( (${EPOCHREALTIME//[.,]/} - start) / 1000 ))
    printf '== %s: %s in %d.%d s\n' "$name" "$( [ $status -eq 0 ] && echo ok || echo "FAILED ($status)" )" \
        $((ms / 1000)) $((ms % 1000 / 100))
    [ -z "${FW_STEP_LOG:-}" ] || printf '%s\t%s\t%s\t%s\n' "$name" "$ms" "$status" "$depth" >>"$FW_STEP_LOG"
    return $status
}

# Prints the steps recorded in $FW_STEP_LOG as a table, each step inside a
# step indented beneath it, with the total of the outer ones.
print_step_table() {
    [ -s "${FW_STEP_LOG:-}" ] || return 0
    local total=0 name ms status depth row rows
    # A step is recorded when it ends, after the steps inside it: the rows
    # recorded since the last one at its depth or above are its own, and go
    # after its row.
    local -a depths=() groups=()
    while IFS=$'\t' read -r name ms status depth; do
        [ "$depth" -gt 0 ] || total=$((total + ms))
        printf -v rows '| %-32s | %5d:%02d | %-7s |' "$(printf '%*s' $((depth * 2)) '')$name" \
            $((ms / 60000)) $((ms / 1000 % 60)) "$( [ "$status" -eq 0 ] && echo ok || echo "FAILED" )"
        local -a inner=()
        while [ ${#depths[@]} -gt 0 ] && [ "${depths[-1]}" -gt "$depth" ]; do
            inner=("${groups[-1]}" "${inner[@]}")
            unset 'depths[-1]' 'groups[-1]'
        done
        for row in "${inner[@]}"; do rows+=$'\n'$row; done
        depths+=("$depth")
        groups+=("$rows")
    done <"$FW_STEP_LOG"
    echo
    printf '| %-32s | %8s | %-7s |\n' "Step" "Time" "Result"
    printf '|%s|%s|%s|\n' "----------------------------------" "----------" "---------"
    printf '%s\n' "${groups[@]}"
    printf '| %-32s | %5d:%02d | %-7s |\n' "all" $((total / 60000)) $((total / 1000 % 60)) ""
}
