#!/usr/bin/env python3
"""Runs the guest test's zapload4 cases with the Windows flasher under Wine against the
simulated keyboard on the virtual bus, and sets its messages beside those that zapload4 printed
on Linux against the kernel uhid keyboard (left by run-tests.py in build/guest/results).

Both must print exactly the same bytes; only the number of "Waiting bootloader..." lines may
differ, as it counts polls that depend on timing."""
import argparse
import hashlib
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

import flasher_cases  # noqa: E402

WAITING = re.compile(rb"(?:Waiting bootloader\.\.\.\n)+")


def start_keyboard(program, options, work):
    port_file = os.path.join(work, "port")
    keyboard = subprocess.Popen([program, *options, "--port-file", port_file,
                                 "--save-image", os.path.join(work, "image")],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 10
    while not os.path.exists(port_file):
        if keyboard.poll() is not None or time.monotonic() > deadline:
            keyboard.kill()
            raise SystemExit(f"virtual-keyboard did not start: {keyboard.stderr.read().decode()}")
        time.sleep(0.02)
    with open(port_file) as f:
        return keyboard, int(f.read())


def run_case(case, flasher, keyboard_program, work):
    for name, data in flasher_cases.FIRMWARE.items():
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)
    env = dict(os.environ)
    keyboard = None
    if case.keyboard is not None:
        keyboard, port = start_keyboard(keyboard_program, case.keyboard, work)
        env["ZAPLOAD_VIRTUAL_HID"] = f"127.0.0.1:{port}"
    windows = flasher.endswith(".exe")
    args = []
    for arg in case.zapload:
        if arg.startswith("/guest/fw/"):
            arg = os.path.join(work, os.path.basename(arg))
            if windows:
                arg = "Z:" + arg.replace("/", "\\")
        args.append(arg)
    command = ([os.path.join(ROOT, "scripts/wine-run.sh")] if windows else []) + [flasher, *args]
    start = time.monotonic()
    done = subprocess.run(command, env=env, capture_output=True, timeout=300)
    seconds = time.monotonic() - start
    if keyboard:
        keyboard.send_signal(signal.SIGTERM)
        keyboard.wait(timeout=10)
    image = os.path.join(work, "image")
    md5 = None
    if os.path.exists(image):
        with open(image, "rb") as f:
            md5 = hashlib.md5(f.read()).hexdigest()
    return done.returncode, done.stderr, done.stdout, md5, seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--flasher", default=os.path.join(ROOT, "build/windows/flasher/zapload4-virtual.exe"),
                        help="the flasher on the virtual bus: a .exe runs under Wine")
    parser.add_argument("--keyboard", default=os.path.join(ROOT, "build/native/tools/virtual-keyboard/virtual-keyboard"))
    parser.add_argument("--results", default=os.path.join(ROOT, "build/guest/results"),
                        help="the Linux flasher's messages from run-tests.py")
    args = parser.parse_args()

    ok = True
    for case in flasher_cases.LINUX_CASES:
        with tempfile.TemporaryDirectory() as work:
            status, err, out, md5, seconds = run_case(case, args.flasher, args.keyboard, work)
        problems = flasher_cases.evaluate(case, status, err, out, md5)
        linux_file = os.path.join(args.results, case.name + ".stderr")
        if os.path.exists(linux_file):
            with open(linux_file, "rb") as f:
                linux = f.read()
            if WAITING.sub(b"Waiting...\n", linux) != WAITING.sub(b"Waiting...\n", err):
                problems.append(f"differs from the Linux flasher's messages\n      virtual bus: {err!r}\n"
                                f"      Linux, uhid: {linux!r}")
        else:
            problems.append(f"no Linux result {linux_file}: run scripts/guest/run-tests.py first")
        print(f"{'ok' if not problems else 'FAIL'}: {case.title} ({seconds:.1f} s)")
        for line in problems:
            print("    " + line)
        ok = ok and not problems
    print(f"compare: {'same messages' if ok else 'FAILED'}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
