#!/usr/bin/env python3
"""Records the regression traces of tests/traces/ in the QEMU guest: the shipped Linux zapload4
against the simulated keyboard made a kernel HID device (virtual-keyboard --uhid), with
ZAPLOAD_TRACE set. Each case leaves NAME.trace with the console bytes and exit status that
zapload4 gave beside it (NAME.stderr, NAME.stdout, NAME.status), and the firmware files the
traces name in tests/traces/firmware/.

Also records a 128 KiB update with and without a trace, and prints the trace's size and the
two run times; that trace is not kept."""
import argparse
import base64
import gzip
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

import flasher_cases  # noqa: E402
import guest  # noqa: E402

APP = flasher_cases.APP
BOOT = flasher_cases.BOOT
FIRMWARE = {
    "fw1k.bin": flasher_cases.firmware(1024, 3),
    "fw4k.bin": flasher_cases.FIRMWARE["fw4k.bin"],
    "fw128k.bin": flasher_cases.FIRMWARE["fw128k.bin"],
}


def update(fw, *extra):
    return ["-f", f"/guest/fw/{fw}", *APP, *extra]


# name: (keyboard options, zapload4 arguments). One listing, one whole update with the switch
# to the bootloader, and one failure of each kind the keyboard plays.
CASES = {
    "listing": ([], ["-r", *APP]),
    "update-switch": (["--switch-needed", "--new-version", "1.01"], update("fw4k.bin", *BOOT)),
    "silent-set-protocol": (["--silent-from-cmd", "62"], update("fw1k.bin")),
    "silent-second-request": (["--silent-from-request", "2"], update("fw1k.bin")),
    "late-verify": (["--late-ms", "2000", "--late-cmd", "65"], update("fw1k.bin")),
    "no-marker-version": (["--no-marker", "60"], update("fw1k.bin")),
    "wrong-echo-protocol": (["--wrong-echo", "61"], update("fw1k.bin")),
    "refuse-set-protocol": (["--refuse-set-protocol"], update("fw1k.bin")),
    "refuse-verify": (["--refuse-verify"], update("fw1k.bin")),
    "chunk-retry": (["--chunk-fail", "5:2"], update("fw1k.bin")),
    "vanish": (["--vanish-after-chunks", "40"], update("fw1k.bin")),
}
# Measured, not kept: the size of a 128 KiB update's trace, and what tracing costs the run.
LARGE = (["--switch-needed"], update("fw128k.bin", *BOOT))


def guest_case(name, keyboard, zapload, trace=True):
    env = "ZAPLOAD_TRACE=/tmp/trace " if trace else ""
    lines = [
        f"echo '@@begin {name}'",
        "rm -f /tmp/trace /tmp/err /tmp/out",
        " ".join(["/guest/bin/virtual-keyboard", "--uhid", *keyboard]) + " >/tmp/keyboard.log 2>&1 &",
        "keyboard=$!",
        "wait_nodes 1",
        "start=$(uptime_s)",
        env + " ".join(["timeout", "60", "/guest/bin/zapload4", *zapload]) + " >/tmp/out 2>/tmp/err",
        "status=$?",
        "end=$(uptime_s)",
        "kill $keyboard", "wait $keyboard", "wait_nodes 0",
        'echo "status $status"',
        'echo "seconds $start $end"',
        'echo "stderr $(base64 -w 0 /tmp/err)"',
        'echo "stdout $(base64 -w 0 /tmp/out)"',
    ]
    if trace:
        lines.append('echo "trace $(gzip -c /tmp/trace | base64 -w 0)"')
    lines.append(f"echo '@@end {name} 0'")
    return "\n".join(lines)


def sections(console):
    found, current = {}, None
    for line in console.splitlines():
        if line.startswith("@@begin "):
            current = line.split()[1]
            found[current] = []
        elif line.startswith("@@end "):
            current = None
        elif current:
            found[current].append(line)
    return found


def field(lines, key):
    for line in lines:
        if line.startswith(key + " "):
            return line[len(key) + 1:]
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build/native"))
    parser.add_argument("--work-dir", default=os.path.join(ROOT, "build/guest-traces"))
    parser.add_argument("--out", default=os.path.join(ROOT, "tests/traces"),
                        help="where the traces go (default tests/traces)")
    parser.add_argument("--only", help="record only the cases whose name contains this")
    args = parser.parse_args()
    os.makedirs(args.work_dir, exist_ok=True)
    start = time.monotonic()

    release = guest.kernel_release()
    kernel = guest.uncompressed_kernel(release, args.work_dir)
    fs = guest.base_initramfs(release)
    for name, relative in {"zapload4": "flasher/zapload4",
                           "virtual-keyboard": "tools/virtual-keyboard/virtual-keyboard"}.items():
        path = os.path.join(args.build_dir, relative)
        if not os.path.exists(path):
            print(f"FAIL: {path} is missing; build first: cmake --build --preset native -j2")
            return 1
        fs.program(f"/guest/bin/{name}", path)
    for name, data in FIRMWARE.items():
        fs.data(f"/guest/fw/{name}", data)
    cases = {n: c for n, c in CASES.items() if not args.only or args.only in n}
    script = [flasher_cases.GUEST_PRELUDE]
    script += [guest_case(n, *c) for n, c in cases.items()]
    if not args.only:
        script += [guest_case("large-untraced", *LARGE, trace=False), guest_case("large", *LARGE)]
    fs.data("/guest/run.sh", ("\n".join(script) + "\n").encode())
    initrd = os.path.join(args.work_dir, "initramfs.cpio")
    fs.write(initrd)

    console, booted = guest.boot(kernel, initrd, timeout=600)
    found = sections(console)
    os.makedirs(os.path.join(args.out, "firmware"), exist_ok=True)
    ok = True
    for name in cases:
        lines = found.get(name)
        trace = field(lines or [], "trace")
        if not trace:
            print(f"FAIL: {name}: no trace from the guest")
            ok = False
            continue
        status = field(lines, "status")
        with open(os.path.join(args.out, name + ".trace"), "wb") as f:
            f.write(gzip.decompress(base64.b64decode(trace)))
        for kind in ("stderr", "stdout"):
            with open(os.path.join(args.out, f"{name}.{kind}"), "wb") as f:
                f.write(base64.b64decode(field(lines, kind) or ""))
        with open(os.path.join(args.out, name + ".status"), "w") as f:
            f.write(status + "\n")
        fw = next((a for a in CASES[name][1] if a.startswith("/guest/fw/")), None)
        if fw:
            with open(os.path.join(args.out, "firmware", os.path.basename(fw)), "wb") as f:
                f.write(FIRMWARE[os.path.basename(fw)])
        print(f"ok: {name}: status {status}, trace {os.path.getsize(os.path.join(args.out, name + '.trace'))} bytes")

    if not args.only:
        for name in ("large-untraced", "large"):
            lines = found.get(name) or []
            begin, end = (field(lines, "seconds") or "0 0").split()
            figures = f"{name}: status {field(lines, 'status')}, zapload4 ran {float(end) - float(begin):.2f} s"
            trace = field(lines, "trace")
            if trace:
                figures += f", trace {len(gzip.decompress(base64.b64decode(trace)))} bytes " \
                           f"({len(base64.b64decode(trace))} gzipped)"
            print(figures)
    if "guest: done" not in console:
        ok = False
        print("FAIL: the guest did not finish; its console ends with:")
        for line in console.splitlines()[-20:]:
            print("    " + line)
    print(f"recording {'done' if ok else 'FAILED'} (guest {booted:.1f} s, wall {time.monotonic() - start:.1f} s)")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
