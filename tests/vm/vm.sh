#!/usr/bin/env bash
# Runs one command inside a throw-away virtual machine that has a real ALSA
# sequencer, and returns the command's output and exit status.
#
#   vm.sh --run-dir DIR [--virmidi] [--serial-midi] [--no-smap] [--timeout SECONDS] -- COMMAND [ARGS...]
#
# The guest runs Debian's own kernel (this computer's may have no sound
# support) under qemu's software emulation, on this computer's root file
# system, shared read-only and overlaid with a tmpfs: host programs run
# unchanged and whatever the guest writes is thrown away, except in DIR,
# which is shared read-write at the same path. The command runs as root with
# the sequencer loaded (snd-seq; with --virmidi also one snd-virmidi device;
# with --serial-midi a kernel rawmidi device on the machine's second serial
# port, snd-serial-u16550, which the sequencer's kernel client snd-seq-midi
# opens only when a port subscribes to it, as it does a USB MIDI device).
#
# The kernel and the initramfs are made once from Debian's kernel package
# (apt-get download; nothing is installed) and kept in
# ${FWUPDATER_VM_CACHE:-~/.cache/fwupdater-vm}.
#
# FWUPDATER_VM_QEMU names another qemu program.
#
# Exit status: the command's; 77 with one line "SKIPPED: ..." when no
# virtual machine can be started here; 124 when the guest overran the time.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)

skip() { echo "SKIPPED: $*"; exit 77; }
die() { echo "vm.sh: $*" >&2; exit 2; }

run_dir="" virmidi=0 serial_midi=0 cpu=max timeout_s=300
while [ $# -gt 0 ]; do
    case "$1" in
        --run-dir) run_dir=$2; shift 2 ;;
        --virmidi) virmidi=1; shift ;;
        --serial-midi) serial_midi=1; shift ;;
        --no-smap) cpu=max,-smap; shift ;;
        --timeout) timeout_s=$2; shift 2 ;;
        --) shift; break ;;
        *) die "unknown option $1" ;;
    esac
done
[ $# -gt 0 ] || die "no command given"
[ -n "$run_dir" ] || die "--run-dir is required"

qemu=$(command -v "${FWUPDATER_VM_QEMU:-qemu-system-x86_64}") || skip "no virtual machine: ${FWUPDATER_VM_QEMU:-qemu-system-x86_64} is not installed (scripts/setup.sh --test installs it)"
for tool in busybox cpio depmod dpkg-deb xz; do
    command -v "$tool" >/dev/null || skip "no virtual machine: $tool is not installed (scripts/setup.sh --test installs it)"
done

cache=${FWUPDATER_VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/fwupdater-vm}
mkdir -p "$cache" || skip "no virtual machine: cannot make the cache folder $cache"
cache=$(cd "$cache" && pwd -P)

kernel_package() {
    # awk reads to the end: an early exit could kill apt-cache with SIGPIPE.
    apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ && ! found { print $2; found = 1 }'
}

# Makes $cache/<version>/{vmlinux,modules/,root/lib/modules}; run
# under the cache's lock.
prepare() {
    local package=$1 version=${1#linux-image-} work
    work=$(mktemp -d "$cache/prepare.XXXXXX") || return 1
    (
        set -e
        cd "$work"
        echo "vm.sh: preparing the guest kernel $version (once)" >&2
        apt-get download -qq -o APT::Sandbox::User="$(id -un)" "$package" >&2
        dpkg-deb -x ./*.deb root
        rm -f ./*.deb
        # Newer packages ship their modules under /usr.
        if [ ! -d root/lib/modules ] && [ -d root/usr/lib/modules ]; then
            mkdir -p root/lib
            mv root/usr/lib/modules root/lib/modules
        fi
        depmod -b root "$version"

        # Booting the ELF inside vmlinuz skips the guest's own decompression,
        # which takes seconds under software emulation.
        local offset
        offset=$(LC_ALL=C grep -m1 -obUaP '\xfd7zXZ\x00' "root/boot/vmlinuz-$version" | cut -d: -f1)
        if [ -n "$offset" ]; then
            tail -c +$((offset + 1)) "root/boot/vmlinuz-$version" | xz -dcq > vmlinux 2>/dev/null || true
        fi
        if [ "$(head -c 4 vmlinux 2>/dev/null | od -An -tx1 | tr -d ' ')" != "7f454c46" ]; then
            cp "root/boot/vmlinuz-$version" vmlinux
        fi

        mkdir -p modules
        local m f
        for m in virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci netfs fscache 9pnet 9pnet_virtio 9p overlay; do
            f=$(find "root/lib/modules/$version" -name "$m.ko*" -print -quit)
            [ -n "$f" ] || continue   # built into the kernel
            case "$f" in
                *.xz) xz -dc "$f" > "modules/$m.ko" ;;
                *) cp "$f" "modules/$m.ko" ;;
            esac
            echo "$m" >> modules/order
        done
        # The guest loads only sound modules from here, and those a USB MIDI
        # device on a gadget needs (usb.sh); the rest is 400 MB.
        local keep
        keep=$(for m in dummy_hcd libcomposite usb_f_midi snd-usb-audio; do
                   modprobe -d root -S "$version" --show-depends "$m"
               done | awk '$1 == "insmod" { print $2 }' | sort -u)
        mkdir kept
        for f in $keep; do
            f=${f#"$PWD"/root/}
            case "$f" in */kernel/sound/*) continue ;; esac
            mkdir -p "kept/$(dirname "$f")"
            cp "root/$f" "kept/$f"
        done
        find "root/lib/modules/$version/kernel" -mindepth 1 -maxdepth 1 ! -name sound -exec rm -rf {} +
        cp -r kept/. root/
        rm -rf kept
        depmod -b root "$version"
        rm -rf root/boot root/usr
        touch "$ready"
    )
    # Tested apart from the subshell: on the left of || its set -e would be
    # off, and a failed download would leave an empty cache marked ready.
    # shellcheck disable=SC2181
    if [ $? -ne 0 ] || [ ! -s "$work/vmlinux" ]; then
        rm -rf "$work"
        return 1
    fi
    rm -rf "${cache:?}/$version"
    mv "$work" "$cache/$version"
}

# The mark of a finished cache; a new name whenever what it holds changes.
ready=ready-usb

package=$(kernel_package)
if [ -z "$package" ] && [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq >/dev/null 2>&1
    package=$(kernel_package)
fi

guest=""
if [ -n "$package" ]; then
    version=${package#linux-image-}
    if [ ! -f "$cache/$version/$ready" ]; then
        exec 9> "$cache/.lock"
        flock 9
        [ -f "$cache/$version/$ready" ] || prepare "$package" || echo "vm.sh: could not prepare the kernel $version" >&2
        exec 9>&-
    fi
    [ -f "$cache/$version/$ready" ] && guest="$cache/$version"
fi
if [ -z "$guest" ]; then
    # Offline: any kernel prepared before will do.
    guest=$(ls -d "$cache"/*/"$ready" 2>/dev/null | tail -n1)
    guest=${guest%/"$ready"}
fi
[ -n "$guest" ] || skip "no virtual machine: Debian's kernel package could not be fetched or prepared"
version=$(basename "$guest")

# The initramfs: busybox, the file-system drivers and the init script; made
# again whenever the init script changes.
init_sum=$(cat "$here/guest-init.sh" "$(command -v busybox)" | md5sum | cut -c1-12)
initramfs="$guest/initramfs-$init_sum.cpio.gz"
if [ ! -f "$initramfs" ]; then
    staging=$(mktemp -d "$cache/initramfs.XXXXXX") || die "cannot make a folder in $cache"
    mkdir -p "$staging/bin"
    cp "$(command -v busybox)" "$staging/bin/busybox"
    cp -r "$guest/modules" "$staging/modules"
    cp "$here/guest-init.sh" "$staging/init"
    chmod +x "$staging/init"
    (cd "$staging" && find . | cpio -o -H newc --quiet | gzip -1) > "$initramfs.part" && mv "$initramfs.part" "$initramfs"
    rm -rf "$staging"
fi

mkdir -p "$run_dir" || die "cannot make $run_dir"
run_dir=$(cd "$run_dir" && pwd -P)
# Both paths travel on the guest kernel's command line, split at blanks.
case "$run_dir$guest" in
    *[[:space:]]*) die "the run folder and the cache must have no blanks in their paths: $run_dir, $guest" ;;
esac
rm -f "$run_dir/out" "$run_dir/status" "$run_dir/serial.log" "$run_dir/command.sh"

{
    echo "# Written by vm.sh; runs inside the guest."
    echo "modprobe snd-seq || exit 90"
    [ "$virmidi" -eq 0 ] || echo "modprobe snd-virmidi midi_devs=1 || exit 91"
    if [ "$serial_midi" -eq 1 ]; then
        # The kernel's serial driver holds the second serial port: it lets go
        # of it for the sound driver.
        echo 'for d in /sys/bus/pnp/drivers/serial/00:*; do grep -q "io 0x2f8" "$d/resources" 2>/dev/null && echo "${d##*/}" > /sys/bus/pnp/drivers/serial/unbind; done'
        echo "modprobe snd-serial-u16550 port=0x2f8 irq=3 && modprobe snd-seq-midi || exit 93"
    fi
    printf 'cd %q || exit 92\n' "$PWD"
    printf 'exec'
    printf ' %q' "$@"
    printf '\n'
} > "$run_dir/command.sh"

# The second serial port, for --serial-midi: nothing behind it.
serial_midi_args=()
[ "$serial_midi" -eq 0 ] || serial_midi_args=(-serial null)

start=$(date +%s%N)
timeout --kill-after=10 "$timeout_s" "$qemu" \
    -accel tcg -cpu "$cpu" -smp 2 -m 2048 -nodefaults -no-reboot -nographic \
    -kernel "$guest/vmlinux" -initrd "$initramfs" \
    -append "console=ttyS0 quiet panic=-1 random.trust_cpu=on fwvm_modules=$guest/root/lib/modules fwvm_run=$run_dir fwvm_cwd=$PWD" \
    -serial "file:$run_dir/serial.log" "${serial_midi_args[@]}" -monitor none \
    -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
    -virtfs "local,path=$run_dir,mount_tag=fwvmrun,security_model=none,multidevs=remap" \
    > "$run_dir/qemu.log" 2>&1
qemu_status=$?
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
elapsed="$((elapsed_ms / 1000)).$(printf %03d $((elapsed_ms % 1000)))"

if ! grep -q "fwvm: guest up" "$run_dir/serial.log" 2>/dev/null; then
    if [ "$qemu_status" -ne 0 ] && [ "$qemu_status" -ne 124 ]; then
        reason=$(grep -m1 . "$run_dir/qemu.log")
        skip "no virtual machine: qemu could not start: ${reason:-exit status $qemu_status}"
    fi
fi

[ -f "$run_dir/out" ] && cat "$run_dir/out"
echo "vm.sh: guest kernel $version, virtual machine ran ${elapsed} s"
if [ "$qemu_status" -eq 124 ] || [ "$qemu_status" -eq 137 ]; then
    echo "vm.sh: the guest overran ${timeout_s} s; its console:" >&2
    tail -n 30 "$run_dir/serial.log" >&2
    exit 124
fi
if [ ! -f "$run_dir/status" ]; then
    echo "vm.sh: the guest ended without running the command; its console:" >&2
    tail -n 30 "$run_dir/serial.log" >&2
    exit 2
fi
exit "$(cat "$run_dir/status")"
