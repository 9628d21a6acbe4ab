#!/usr/bin/env python3
"""The guest test: the Linux HID backend and zapload4, then the shipped zapload4.exe and
update.exe under Wine, against HID devices of a real kernel.

Boots the guest once with every check in it: the Linux checks run in its bare initramfs, the
Windows ones in the host's own system shared into the guest (hostroot.sh, windows-tier.sh).
Compares what the guest reports with what is expected here. Exits 0 when everything matched."""
import argparse
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

import flasher_cases  # noqa: E402
import guest  # noqa: E402
import windows_tier  # noqa: E402


def build_helpers(build_dir):
    """The backend check (the backend and a uhid device in one program) and uhid-hold: targets of
    the native build (tests/guest), built here because only this tier needs them."""
    subprocess.run(["cmake", "--build", build_dir, "--target", "guest_helpers", "-j2"], check=True,
                   stdout=subprocess.DEVNULL)
    out = os.path.join(build_dir, "tests/guest")
    return os.path.join(out, "guest-backend-check"), os.path.join(out, "guest-uhid-hold")


# The rule must tag the keyboard's nodes in both modes and no other device of the vendor.
# udevadm runs the rule on the node as udevd would; CURRENT_TAGS holds what this run set.
UDEV_CASES = {"5200": "CURRENT_TAGS=:uaccess:", "5201": "CURRENT_TAGS=:uaccess:", "5300": ""}

UDEV_SCRIPT = """
for product in %s; do
    rm -rf /run/udev
    /guest/bin/uhid-hold 6c1d $product &
    holder=$!
    wait_nodes 1
    echo "$product $(udevadm test --action=add /class/hidraw/hidraw0 2>/dev/null | grep '^CURRENT_TAGS=')"
    kill $holder
    wait $holder
    wait_nodes 0
done
""" % " ".join(UDEV_CASES)


def check_udev_rule(report):
    lines = report["lines"] if report else []
    got = {}
    for line in lines:
        product, _, tags = line.partition(" ")
        got[product] = tags.strip()
    problems = [f"{p}: expected '{want}', got '{got.get(p, '(nothing)')}'"
                for p, want in UDEV_CASES.items() if got.get(p) != want]
    return not problems and report is not None, problems


def sections(console):
    """The guest's reports: each '@@begin NAME' ... '@@end NAME STATUS' block by name."""
    found = {}
    current = None
    for line in console.splitlines():
        if line.startswith("@@begin "):
            current = line.split()[1]
            found[current] = {"lines": [], "status": None}
        elif line.startswith("@@end ") and current:
            found[current]["status"] = line.split()[2] if len(line.split()) > 2 else ""
            current = None
        elif current:
            found[current]["lines"].append(line)
    return found


def check_backend(report):
    lines = report["lines"] if report else []
    failures = [l for l in lines if l.startswith("FAIL")]
    bench = [l for l in lines if l.startswith("bench:")]
    passed = report is not None and report["status"] == "0" and not failures and \
        "backend-check: passed" in lines
    return passed, failures or ([] if passed else lines[-20:]), bench


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build/native"),
                        help="where zapload4 and virtual-keyboard were built (default build/native)")
    parser.add_argument("--work-dir", default=os.path.join(ROOT, "build/guest"),
                        help="kernel, initramfs and helper programs (default build/guest)")
    parser.add_argument("--windows-build", default=os.path.join(ROOT, "build/windows"),
                        help="where zapload4.exe, update.exe and window_driver.exe were built")
    parser.add_argument("--linux-only", action="store_true",
                        help="leave out the Windows programs (reported as not run, and the test fails)")
    parser.add_argument("--console", action="store_true", help="print the guest's whole console")
    args = parser.parse_args()
    os.makedirs(args.work_dir, exist_ok=True)
    needed = ["qemu-system-x86_64", "udevadm", "busybox", "cmake"]
    missing = [tool for tool in needed if shutil.which(tool) is None]
    if not args.linux_only:
        missing += windows_tier.missing_tools()
    if missing:
        print(f"FAIL: {', '.join(missing)} not found; run scripts/install-deps.sh")
        return 1

    start = time.monotonic()
    release = guest.kernel_release()
    kernel = guest.uncompressed_kernel(release, args.work_dir)
    fs = guest.base_initramfs(release, host_root=not args.linux_only)
    check, hold = build_helpers(args.build_dir)
    fs.program("/guest/bin/backend-check", check)
    fs.program("/guest/bin/uhid-hold", hold)
    fs.program("/bin/udevadm", shutil.which("udevadm"))
    fs.file("/etc/udev/rules.d/70-zapload.rules", os.path.join(ROOT, "packaging/linux/70-zapload.rules"))
    programs = {"zapload4": "flasher/zapload4", "virtual-keyboard": "tools/virtual-keyboard/virtual-keyboard"}
    for name, relative in programs.items():
        path = os.path.join(args.build_dir, relative)
        if not os.path.exists(path):
            print(f"FAIL: {path} is missing; build first: cmake --build --preset native -j2")
            return 1
        fs.program(f"/guest/bin/{name}", path)
    script = [flasher_cases.GUEST_PRELUDE, "echo \"@@time linux-start $(uptime_s)\"",
              "echo '@@begin backend'", "/guest/bin/backend-check", "echo \"@@end backend $?\"",
              "echo '@@begin udev-rule'", UDEV_SCRIPT, "echo '@@end udev-rule 0'",
              flasher_cases.add_to_guest(fs), "echo \"@@time linux-end $(uptime_s)\""]
    windows_work = os.path.join(args.work_dir, "windows")
    if not args.linux_only:
        problems = windows_tier.prepare(windows_work, args.windows_build,
                                        os.path.join(args.build_dir, programs["virtual-keyboard"]))
        if problems:
            for line in problems:
                print("FAIL: " + line)
            return 1
        script += [". /guest/hostroot.sh", windows_tier.guest_command(windows_work)]
    fs.data("/guest/run.sh", ("\n".join(script) + "\n").encode())
    initrd = os.path.join(args.work_dir, "initramfs.cpio")
    fs.write(initrd)
    prepared = time.monotonic() - start

    console, booted = guest.boot(kernel, initrd, timeout=300 if args.linux_only else 1200,
                                 work_share=None if args.linux_only else windows_work,
                                 memory=512 if args.linux_only else 2048)
    if args.console:
        print(console)
    found = sections(console)

    ok = True
    passed, problems, bench = check_backend(found.get("backend"))
    print(f"{'ok' if passed else 'FAIL'}: backend against uhid devices")
    for line in problems:
        print("    " + line)
    for line in bench:
        print("    " + line)
    ok = ok and passed

    passed, problems = check_udev_rule(found.get("udev-rule"))
    print(f"{'ok' if passed else 'FAIL'}: udev rule tags the keyboard's nodes, and only those")
    for line in problems:
        print("    " + line)
    ok = ok and passed

    results = os.path.join(args.work_dir, "results")
    os.makedirs(results, exist_ok=True)
    for case in flasher_cases.LINUX_CASES:
        passed, problems, figures, err = flasher_cases.check(case, found.get(case.name))
        # Kept for compare-windows.py, which sets the Windows program's messages beside these.
        with open(os.path.join(results, case.name + ".stderr"), "wb") as f:
            f.write(err or b"")
        print(f"{'ok' if passed else 'FAIL'}: zapload4, {case.title}")
        for line in problems + figures:
            print("    " + line)
        ok = ok and passed

    times = {}
    windows_runs = {}
    for line in console.splitlines():
        words = line.split()
        if len(words) == 3 and words[0] == "@@time":
            times[words[1]] = words[2]
        elif len(words) == 3 and words[0] == "@@window":
            windows_runs[words[1]] = words[2]
    if args.linux_only:
        ok = False
        print("FAIL: the shipped Windows programs were not run (--linux-only)")
    else:
        for case in flasher_cases.WINDOWS_CASES:
            passed, problems, figures, first_try = windows_tier.check_case(windows_work, case)
            print(f"{'ok' if passed else 'FAIL'}: zapload4.exe, {case.title}")
            for line in first_try + problems + (figures if case.timed else []):
                print("    " + line)
            ok = ok and passed
        for language in ("en", "zh"):
            name = f"kernel-{language}"
            passed, problems, first_try = windows_tier.check_window(windows_work, name,
                                                                    windows_runs.get(name, "(none)"))
            print(f"{'ok' if passed else 'FAIL'}: update.exe ({language}): absent, plugged in, updated, "
                  "unplugged, plugged in again")
            for line in first_try + problems:
                print("    " + line)
            ok = ok and passed
    if "linux-start" in times and "linux-end" in times:
        times["linux-cases"] = f"{float(times.pop('linux-end')) - float(times.pop('linux-start')):.1f}"
    print("stages (s, guest clock): " + ", ".join(f"{k} {v}" for k, v in times.items()))

    if "guest: done" not in console:
        ok = False
        print("FAIL: the guest did not finish; its console ends with:")
        for line in console.splitlines()[-20:]:
            print("    " + line)
    print(f"guest test: {'passed' if ok else 'FAILED'} (prepare {prepared:.1f} s, guest {booted:.1f} s, "
          f"wall {time.monotonic() - start:.1f} s)")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
