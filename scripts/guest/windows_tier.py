"""The shipped Windows programs in the guest: what the host prepares for windows-tier.sh, and
how it reads the results that script leaves on the work share."""
import hashlib
import os
import shlex
import shutil
import subprocess

import flasher_cases

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TIER_SCRIPT = os.path.join(HERE, "windows-tier.sh")

PROGRAMS = {
    "zapload4.exe": "flasher/zapload4.exe",
    "update.exe": "updater/update.exe",
    "window_driver.exe": "tests/window/window_driver.exe",
}
TOOLS = ("wine", "wineserver", "Xvfb", "import", "localedef")


def missing_tools():
    return [tool for tool in TOOLS if shutil.which(tool) is None]


def _winpath(path):
    return "Z:" + path.replace("/", "\\")


def _session(work, command):
    """Runs a bash command with the window tests' session helpers, as the host."""
    script = f'source {shlex.quote(os.path.join(ROOT, "tests/window/session.sh"))}; {command}'
    subprocess.run(["bash", "-c", script], env=dict(os.environ, WORK=work), check=True)


def prepare(work, windows_build, keyboard):
    """Fills `work` for the tier; returns a list of problems (empty when ready)."""
    problems = []
    os.makedirs(os.path.join(work, "bin"), exist_ok=True)
    for name, relative in PROGRAMS.items():
        path = os.path.join(windows_build, relative)
        if not os.path.exists(path):
            problems.append(f"{path} is missing; build first: cmake --build --preset windows -j2")
        else:
            shutil.copy2(path, os.path.join(work, "bin", name))
    shutil.copy2(keyboard, os.path.join(work, "bin", "virtual-keyboard"))
    if problems:
        return problems
    for name, data in flasher_cases.FIRMWARE.items():
        os.makedirs(os.path.join(work, "fw"), exist_ok=True)
        with open(os.path.join(work, "fw", name), "wb") as f:
            f.write(data)

    prefix = os.path.join(work, "prefix")
    if not os.path.exists(os.path.join(prefix, ".guest-ready")):
        # Made here, not in the guest, where Wine's first start is several times slower. The
        # HID bus reads hidraw devices through udev only when its SDL backend is off.
        _session(work, "prepare_locales && prepare_prefix && "
                 "for v in 'Enable SDL=0' 'DisableInput=1'; do "
                 "WINEDEBUG=-all wine reg add 'HKLM\\System\\CurrentControlSet\\Services\\winebus' "
                 "/v \"${v%=*}\" /t REG_DWORD /d \"${v#*=}\" /f >/dev/null 2>&1 || exit 1; done; "
                 "wineserver -w && touch \"$WINEPREFIX/.guest-ready\"")
    else:
        _session(work, "prepare_locales")

    lines = []
    for case in flasher_cases.WINDOWS_CASES:
        args = [_winpath(os.path.join(work, "fw", os.path.basename(a))) if a.startswith("/guest/fw/") else a
                for a in case.zapload]
        keyboard_args = " ".join(case.keyboard) if case.keyboard is not None else "none"
        lines.append(" ".join(shlex.quote(w) for w in ["run_case", case.name, str(case.nodes), keyboard_args, *args]))
    with open(os.path.join(work, "flasher-cases.sh"), "w") as f:
        f.write("\n".join(lines) + "\n")
    for folder in ("results", "runs"):
        shutil.rmtree(os.path.join(work, folder), ignore_errors=True)
    return []


def guest_command(work):
    """The guest's script line that runs the tier in the host's system."""
    command = f"bash {TIER_SCRIPT} {work}"
    return f"host_root_enter {shlex.quote(work)} {shlex.quote(ROOT)} {shlex.quote(command)}"


def _read(path, mode="rb"):
    try:
        with open(path, mode) as f:
            return f.read()
    except OSError:
        return None


def _trace_tail(base, lines=12):
    trace = (_read(base + ".trace", "r") or "").splitlines()
    if not trace:
        return ["(no trace)"]
    return [f"trace ({len(trace)} lines), last {min(lines, len(trace))}:"] + ["  " + l for l in trace[-lines:]]


def _check_files(base, case):
    status = _read(base + ".status", "r")
    if status is None:
        return ["no result from the guest"], None
    image = _read(base + ".image")
    md5 = hashlib.md5(image).hexdigest() if image is not None else None
    status = int(status) if status.strip().isdigit() else status.strip()
    err = _read(base + ".stderr") or b""
    problems = flasher_cases.evaluate(case, status, err, _read(base + ".stdout") or b"", md5)
    if problems:
        problems += ["keyboard: " + line for line in (_read(base + ".keyboard", "r") or "").splitlines()]
        problems += _trace_tail(base)
        requests = (_read(base + ".requests", "r") or "").splitlines()
        problems += [f"the keyboard's log ({len(requests)} lines), last {min(6, len(requests))}:"]
        problems += ["  " + line for line in requests[-6:]]
    return problems, (_read(base + ".seconds", "r") or "?").strip()


def check_case(work, case):
    """(passed, problems, figures, first try) of one zapload4.exe case from its result files.
    A case that failed its first try in the guest was run again and is judged by its second;
    the first try's problems are given too, so that a stall is seen even when it passes."""
    problems, seconds = _check_files(os.path.join(work, "results", case.name), case)
    first = os.path.join(work, "results", "first-try", case.name)
    first_try = []
    if os.path.exists(first + ".status"):
        first_problems, _ = _check_files(first, case)
        first_try = ["failed its first try, and was run again:"] + ["  " + p for p in first_problems]
    return not problems, problems, [f"zapload4.exe ran {seconds} s"], first_try


def case_named(name):
    return next(case for case in flasher_cases.WINDOWS_CASES if case.name == name)


def check_window(work, name, status):
    """(passed, problems, first try) of one window run from its status and logs."""
    def tail(log_name):
        return (_read(os.path.join(work, "runs", log_name), "r") or "(no log)").splitlines()[-25:]
    first_try = []
    if os.path.exists(os.path.join(work, "runs", name + ".first-try.log")):
        first_try = ["failed its first try, and was run again; that try's log ends with:"]
        first_try += ["  " + line for line in tail(name + ".first-try.log")]
    if status == "0":
        return True, [], first_try
    return False, [f"exit status {status}; the run's log ends with:"] + tail(name + ".log"), first_try


if __name__ == "__main__":
    # In the guest: windows_tier.py check DIR CASE exits 0 when the case's results pass.
    import sys
    if len(sys.argv) != 4 or sys.argv[1] != "check":
        sys.exit("usage: windows_tier.py check DIR CASE")
    failed, _ = _check_files(os.path.join(sys.argv[2], "results", sys.argv[3]), case_named(sys.argv[3]))
    sys.exit(1 if failed else 0)
