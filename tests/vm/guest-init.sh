#!/bin/busybox sh
# The guest's init (in its initramfs, made by vm.sh): mounts the host's root
# read-only under a tmpfs overlay, loads nothing but the file-system drivers,
# runs the run folder's command.sh as root and powers off.
/bin/busybox --install -s /bin
export PATH=/bin
mkdir -p /proc /sys /dev /lower /upper /newroot
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
echo "fwvm: guest up" > /dev/console

for arg in $(cat /proc/cmdline); do
    case "$arg" in
        fwvm_modules=*) modules=${arg#fwvm_modules=} ;;
        fwvm_run=*) run=${arg#fwvm_run=} ;;
        fwvm_cwd=*) cwd=${arg#fwvm_cwd=} ;;
    esac
done

for m in $(cat /modules/order); do
    insmod /modules/$m.ko || echo "fwvm: insmod $m failed" > /dev/console
done

mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000,cache=loose,ro hostroot /lower
mount -t tmpfs -o size=1g tmpfs /upper
mkdir -p /upper/data /upper/work
mount -t overlay overlay -o lowerdir=/lower,upperdir=/upper/data,workdir=/upper/work /newroot

r=/newroot
mount -t proc proc $r/proc
mount -t sysfs sys $r/sys
mount -t devtmpfs dev $r/dev
mkdir -p $r/dev/pts $r/dev/shm
mount -t devpts devpts $r/dev/pts
for d in /run /tmp /var/tmp /dev/shm; do
    mount -t tmpfs tmpfs $r$d
done
chmod 1777 $r/tmp $r/var/tmp $r/dev/shm
# A checkout (and so the command's folder, the run folder and the programs)
# may live under a folder the guest keeps to itself, as a clone in /tmp does:
# show the host's copy of its top folder there again, under an overlay of its
# own, so that the guest's writes stay in the guest as everywhere else.
shown=" "
for p in "$cwd" "$run" "$modules"; do
    for d in /tmp /var/tmp /run; do
        case "$p" in
            "$d"/*)
                rest=${p#$d/}
                top=$d/${rest%%/*}
                case "$shown" in *" $top "*) continue ;; esac
                shown="$shown$top "
                layer=/upper/shown/$(echo "$top" | tr / _)
                mkdir -p $r$top $layer/data $layer/work
                mount -t overlay overlay -o lowerdir=/lower$top,upperdir=$layer/data,workdir=$layer/work $r$top
                ;;
        esac
    done
done
mkdir -p $r/lib/modules
mount --bind $r$modules $r/lib/modules
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000,cache=mmap fwvmrun $r$run

chroot $r /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    /bin/sh -c "/bin/sh '$run/command.sh' > '$run/out' 2>&1; echo \$? > '$run/status'"
sync
umount $r$run
poweroff -f
