#!/usr/bin/env python3
"""Runs one shell command in the test guest, on the host's own system, and passes on its output
and exit status.

The guest boots Debian's kernel under QEMU with uhid and hid-generic loaded, chroots into the
host's installed system (shared read-only) with udevd running, and runs the command with bash
in WORK_DIR, which is shared read-write at the same path: whatever the command leaves there
(traces, images, logs) the host finds afterwards. Every program of the host is there, Wine
included, and `virtual-keyboard --uhid` makes kernel HID devices that hidraw, hidapi and Wine
see. Example:

    run-command.py --work-dir build/trace -- 'build/native/tools/virtual-keyboard/virtual-keyboard \\
        --uhid --lifetime 5000 & sleep 1; ls -l /dev/hidraw*'
"""
import argparse
import os
import shlex
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

import guest  # noqa: E402

BEGIN, END = "@@command-begin", "@@command-end"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--work-dir", default=os.path.join(ROOT, "build/guest/command"),
                        help="shared read-write with the guest at the same path; the command starts there")
    parser.add_argument("--timeout", type=float, default=900, help="seconds before the guest is stopped")
    parser.add_argument("--memory", type=int, default=2048, help="guest memory in MiB")
    parser.add_argument("command", nargs=argparse.REMAINDER, help="-- then the shell command")
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command given")
    work = os.path.abspath(args.work_dir)
    os.makedirs(work, exist_ok=True)

    release = guest.kernel_release()
    kernel = guest.uncompressed_kernel(release, work)
    fs = guest.base_initramfs(release, host_root=True)
    # The command's output reaches the console between the two marks; its status after the end.
    inner = f"echo {BEGIN}; {' '.join(command)}; echo \"{END} $?\""
    fs.data("/guest/run.sh", f". /guest/hostroot.sh\nhost_root_enter {shlex.quote(work)} {shlex.quote(ROOT)} {shlex.quote(inner)}\n".encode())
    initrd = os.path.join(work, "initramfs.cpio")
    fs.write(initrd)
    console, seconds = guest.boot(kernel, initrd, timeout=args.timeout, work_share=work, memory=args.memory)

    status = None
    inside = False
    for line in console.splitlines():
        if line == BEGIN:
            inside = True
        elif line.startswith(END + " "):
            status = int(line.split()[1])
            inside = False
        elif inside:
            print(line)
    if status is None:
        print("run-command: the command did not finish; the guest's console ends with:", file=sys.stderr)
        for line in console.splitlines()[-20:]:
            print("    " + line, file=sys.stderr)
        return 1
    print(f"run-command: status {status}, guest {seconds:.1f} s", file=sys.stderr)
    return status


if __name__ == "__main__":
    sys.exit(main())
