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

# Runs a command with a private, empty /var/tmp where this machine allows
# it: another updater running here would end ours at once.
in_private_var_tmp() {
    if [ "$(id -u)" -ne 0 ] || ! unshare -m true 2>/dev/null; then
        echo "(no private /var/tmp here: a running updater would end ours at once)" >&2
    fi
    bash "$fw_root/tests/support/private_var_tmp.sh" "$@"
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
