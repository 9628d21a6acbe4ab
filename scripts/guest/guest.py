"""Boots a Debian kernel under QEMU with a small initramfs and collects what the guest prints.

The guest is a bare busybox system with the kernel's HID core, uhid and hid-generic loaded:
a HID device made through /dev/uhid is bound by hid-generic and gets a real /dev/hidrawN,
which hidapi finds through libudev reading /sys (no udevd runs)."""
import glob
import os
import re
import shutil
import subprocess
import time

from initramfs import Initramfs, kernel_modules

HERE = os.path.dirname(os.path.abspath(__file__))


def kernel_release():
    """The newest installed kernel that has its modules installed too."""
    found = []
    for image in glob.glob("/boot/vmlinuz-*"):
        release = image[len("/boot/vmlinuz-"):]
        if os.path.exists(f"/lib/modules/{release}/modules.dep"):
            found.append(release)
    if not found:
        raise SystemExit("no kernel with modules found: install linux-image-amd64 "
                         "(scripts/install-deps.sh)")
    return max(found, key=lambda r: [int(x) if x.isdigit() else 0 for x in re.split(r"[.-]", r)])


def uncompressed_kernel(release, work_dir):
    """The kernel as a plain ELF image, extracted once: the compressed image spends several
    seconds decompressing itself under software emulation."""
    out = os.path.join(work_dir, f"vmlinux-{release}")
    source = f"/boot/vmlinuz-{release}"
    if not os.path.exists(out) or os.path.getmtime(out) < os.path.getmtime(source):
        subprocess.run(["python3", os.path.join(HERE, "extract-kernel.py"), source, out], check=True)
    return out


def base_initramfs(release, host_root=False):
    """The bare guest; with host_root, also what it needs to mount the host's system from the
    shares that boot() gives it (hostroot.sh, sourced as /guest/hostroot.sh)."""
    fs = Initramfs()
    fs.char_device("/dev/console", 5, 1)
    for d in ("/proc", "/sys", "/tmp", "/run"):
        fs.directory(d)
    busybox = shutil.which("busybox")
    fs.program("/bin/busybox", busybox)
    applets = subprocess.run([busybox, "--list"], capture_output=True, text=True, check=True).stdout
    for applet in applets.split():
        if applet != "busybox":
            fs.symlink(f"/bin/{applet}", "busybox")
    fs.symlink("/sbin", "bin")
    fs.file("/init", os.path.join(HERE, "init.sh"), 0o755)
    loaded = []
    modules = ["hid", "uhid", "hid-generic"]
    if host_root:
        modules += ["9p", "9pnet_virtio", "virtio_pci"]
        fs.file("/guest/hostroot.sh", os.path.join(HERE, "hostroot.sh"), 0o644)
    for module in kernel_modules(release, modules):
        path = "/lib/modules/" + os.path.basename(module)
        fs.file(path, module, 0o644)
        loaded.append(path)
    fs.data("/guest/modules", ("\n".join(loaded) + "\n").encode())
    return fs


def boot(kernel, initrd, timeout, work_share=None, memory=512):
    """Runs the guest to its power-off and returns (console text, seconds). With work_share (a
    host folder), the host's whole system is shared read-only as "hostroot" and that folder
    read-write as "work", for host_root_enter of hostroot.sh."""
    command = [
        "qemu-system-x86_64", "-accel", "tcg", "-m", str(memory), "-nographic", "-no-reboot",
        "-nic", "none", "-kernel", kernel, "-initrd", initrd,
        "-append", "console=ttyS0 quiet panic=-1",
    ]
    if work_share:
        command += [
            "-virtfs", "local,path=/,mount_tag=hostroot,security_model=passthrough,readonly=on,multidevs=remap",
            "-virtfs", f"local,path={work_share},mount_tag=work,security_model=passthrough,multidevs=remap",
        ]
    start = time.monotonic()
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        console = done.stdout
    except subprocess.TimeoutExpired as expired:
        console = (expired.stdout or b"") + b"\nhost: guest did not power off in time\n"
    seconds = time.monotonic() - start
    return console.decode("utf-8", "replace").replace("\r", ""), seconds
