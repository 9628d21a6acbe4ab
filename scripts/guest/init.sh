#!/bin/sh
# The guest's first process: a bare system with the kernel's HID modules loaded, then the
# checks in /guest/run.sh, then power off. Everything the host needs arrives on the console.
mount -t proc proc /proc
# Kernel messages stay off the console, where the host reads the results.
dmesg -n 1
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /tmp /run
mount -t tmpfs tmpfs /tmp
while read -r module; do
    insmod "$module" || echo "guest: insmod $module failed"
done < /guest/modules
echo "guest: ready"
sh /guest/run.sh
echo "guest: done"
poweroff -f
