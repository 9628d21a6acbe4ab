# Sourced by the guest's script: the host's own installed system, shared read-only by QEMU,
# becomes the guest's root, so that programs too big for the initramfs (Wine, Xvfb, udevd)
# run as installed. The work share (read-write) is mounted at the host path it has there, and
# the checkout stays at its own path even where a tmpfs below covers its parent (/tmp, /root).
#
#   host_root_enter WORK_DIR CHECKOUT COMMAND   runs COMMAND with sh -c in the chroot, udevd
#                                               running
host_root_mount() {
    mkdir -p /host
    # Read-only, so its pages may be cached in the guest: programs start several times faster.
    mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144,ro,cache=loose hostroot /host || return 1
    mount -t proc proc /host/proc
    mount -t sysfs sysfs /host/sys
    mount -t devtmpfs devtmpfs /host/dev
    mkdir -p /host/dev/shm /host/dev/pts
    mount -t tmpfs tmpfs /host/dev/shm
    mount -t devpts devpts /host/dev/pts
    mkdir -p /checkout
    mount -o bind "/host$2" /checkout || return 1
    # Everything the installed programs write outside the work share.
    for d in /tmp /run /var/tmp /var/lib/xkb /root; do
        mount -t tmpfs tmpfs "/host$d"
    done
    # Last, so that no tmpfs above hides them; under one, their mount points are made first.
    mkdir -p "/host$2" 2>/dev/null
    mount -o bind /checkout "/host$2" || return 1
    mkdir -p "/host$1" 2>/dev/null
    mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 work "/host$1" || return 1
}

host_root_enter() {
    work=$1
    checkout=$2
    shift 2
    host_root_mount "$work" "$checkout" || { echo "guest: cannot mount the host's system"; return 1; }
    # Wine's HID bus hears arrivals and removals from udevd, not from the kernel.
    chroot /host /bin/sh -c '/lib/systemd/systemd-udevd --daemon >/dev/null 2>&1
        cd "$0" && HOME=/root PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin exec sh -c "$1"' "$work" "$*"
}
