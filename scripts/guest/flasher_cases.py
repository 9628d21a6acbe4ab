"""zapload4 against the simulated keyboard made a kernel HID device (virtual-keyboard --uhid).

Each case starts the keyboard with its options, runs zapload4 once, and reports zapload4's
exit status, its standard error and output (base64, byte for byte) and the image the keyboard
received. The expected messages are written out here from the flasher's message list."""
import base64
import hashlib
import random
import re
from dataclasses import dataclass, field

APP = ["-dv", "6c1d", "-dp", "5200"]
BOOT = ["-bv", "6c1d", "-bp", "5201"]


def version_line(version):
    return f"Deveice Firmware Version: {version}\n"


def progress(length, chunks=None):
    """The progress lines after the first `chunks` 16-byte chunks (all when None)."""
    total = (length + 15) // 16
    out, last = [], 0
    for i in range(total if chunks is None else chunks):
        offset = min(16 * (i + 1), length)
        percent = offset * 100 // length
        if percent != last:
            last = percent
            out.append(f"Process: %{percent}" + ("\n" if percent == 100 else "\r"))
    return "".join(out)


def firmware(length, seed, model="KORVEL"):
    """A raw image of `length` bytes with an information block naming `model`."""
    data = bytearray(random.Random(seed).randbytes(length))
    block = b"ABabJDFW" + bytes([1, len(model) + 1]) + model.encode() + b"\0"
    data[0x100:0x100 + len(block)] = block
    return bytes(data)


FIRMWARE = {"fw128k.bin": firmware(128 * 1024, 1), "fw4k.bin": firmware(4096, 2)}


def written(length):
    """Everything a successful write prints from the start of the update on."""
    return ("Start updating\nWriting firmware data...\n" + progress(length) +
            "Verifying...\nUpdate completed\n")


@dataclass
class Case:
    name: str
    title: str
    keyboard: list  # virtual-keyboard options; None: no keyboard at all
    zapload: list
    # The exact standard error, or a compiled pattern that must match all of it.
    stderr: object
    # zapload4 ends with 0 after a completed update or a listing that printed a version, else 1.
    status: int = 0
    image: str = None  # firmware file that the keyboard must have received, byte for byte
    timed: bool = False
    nodes: int = 1  # hidraw nodes the keyboard shows at start
    notes: list = field(default_factory=list)


def _update(fw):
    return ["-f", f"/guest/fw/{fw}"]


CASES = [
    Case("listing", "version listing (-r)", [], ["-r", *APP], version_line("1.00")),
    Case("listing-other-collection", "version listing passes over the keyboard's other collection",
         ["--extra-collection", "1:6"], ["-r", *APP], version_line("1.00"), nodes=2),
    Case("listing-none", "version listing with no keyboard", None, ["-r", *APP],
         "No specified VID/PID HID device detected!", status=1),
    Case("update", "128 KiB update with the switch to the bootloader (-bv, -bp)",
         ["--switch-needed", "--new-version", "1.01"], [*_update("fw128k.bin"), *APP, *BOOT],
         re.compile(re.escape(version_line("1.00") + "Swithing to bootloader...\n") +
                    r"(?:Waiting bootloader\.\.\.\n)+" +
                    re.escape("Bootloader Connected\nGet bootloader protocol version...\n" +
                              written(128 * 1024)), re.S),
         image="fw128k.bin", timed=True),
    # Replies 1000 ms later than the bound, so that a flasher held up between its write and its
    # read on a loaded host still misses them.
    Case("late-protocol", "GetProtocol answered after 2000 ms: the exchange times out",
         ["--late-ms", "2000", "--late-cmd", "61"], [*_update("fw4k.bin"), *APP],
         version_line("1.00") + "Error: No answer to get protocol version\n", status=1),
    Case("late-verify", "VerifyImage answered after 2000 ms: time-out, \"Verify failed\"",
         ["--late-ms", "2000", "--late-cmd", "65"], [*_update("fw4k.bin"), *APP],
         version_line("1.00") + "Start updating\nWriting firmware data...\n" + progress(4096) +
         "Verifying...\nVerify failed\n", status=1),
    Case("chunk-retry", "chunk 5 unanswered twice: two time-outs, retried, update completes",
         ["--chunk-fail", "5:2"], [*_update("fw4k.bin"), *APP],
         version_line("1.00") + written(4096), image="fw4k.bin"),
    Case("vanish", "keyboard vanishes at chunk 100: the run ends with a line of its own after the last progress line",
         ["--vanish-after-chunks", "100"], [*_update("fw4k.bin"), *APP],
         version_line("1.00") + "Start updating\nWriting firmware data...\n" + progress(4096, 100) +
         "\nError: No answer to writing firmware data\n", status=1),
]


# Shell functions for every part of the guest's script.
GUEST_PRELUDE = r"""
hidraw_count() { ls /dev | grep -c '^hidraw'; }
# Waits until the kernel shows N hidraw nodes (the keyboard made through uhid).
wait_nodes() {
    tries=0
    while [ "$(hidraw_count)" != "$1" ]; do
        tries=$((tries + 1)); [ $tries -gt 500 ] && { echo "guest: $(hidraw_count) hidraw nodes, not $1"; return 1; }
        usleep 10000
    done
}
uptime_s() { cut -d' ' -f1 /proc/uptime; }
"""


def guest_script(case):
    lines = [f"echo '@@begin {case.name}'", "rm -f /tmp/image /tmp/err /tmp/out"]
    if case.keyboard is not None:
        keyboard = " ".join(["/guest/bin/virtual-keyboard", "--uhid", *case.keyboard,
                             "--save-image", "/tmp/image"])
        lines += [f"{keyboard} >/tmp/keyboard.log 2>&1 &", "keyboard=$!", f"wait_nodes {case.nodes}"]
    # The bound only keeps a hung run from holding the guest until the host gives up on it.
    zapload = " ".join(["timeout", "60", "/guest/bin/zapload4", *case.zapload])
    lines += ["start=$(uptime_s)", f"{zapload} >/tmp/out 2>/tmp/err", "status=$?", "end=$(uptime_s)"]
    if case.keyboard is not None:
        lines += ["kill $keyboard", "wait $keyboard", "wait_nodes 0",
                  "sed 's/^/keyboard: /' /tmp/keyboard.log"]
    lines += [
        'echo "status $status"',
        'echo "seconds $start $end"',
        'echo "stderr $(base64 -w 0 /tmp/err)"',
        'echo "stdout $(base64 -w 0 /tmp/out)"',
        '[ -e /tmp/image ] && echo "image $(md5sum /tmp/image | cut -d" " -f1)"',
        f"echo '@@end {case.name} 0'",
    ]
    return "\n".join(lines)


def add_to_guest(fs):
    for name, data in FIRMWARE.items():
        fs.data(f"/guest/fw/{name}", data)
    return "\n".join(guest_script(c) for c in CASES)


def _field(lines, key):
    for line in lines:
        if line == key or line.startswith(key + " "):
            return line[len(key) + 1:]
    return None


def evaluate(case, status, err, out, image_md5):
    """What differs from the case's expectations in one run of zapload4."""
    problems = []
    if status != case.status:
        problems.append(f"exit status {status}, expected {case.status}")
    text = err.decode("latin-1")
    if isinstance(case.stderr, str):
        matched = text == case.stderr
    else:
        matched = case.stderr.fullmatch(text) is not None
    if not matched:
        want = case.stderr if isinstance(case.stderr, str) else case.stderr.pattern
        problems.append(f"standard error differs\n      got:      {text!r}\n      expected: {want!r}")
    if out:
        problems.append(f"unexpected standard output {out!r}")
    if case.image:
        want = hashlib.md5(FIRMWARE[case.image]).hexdigest()
        if image_md5 != want:
            problems.append(f"received image md5 {image_md5}, expected {want} ({case.image})")
    return problems


def parse(report):
    """(status, stderr, stdout, image md5, seconds) from a case's section of the console."""
    lines = report["lines"]
    status = _field(lines, "status")
    start, end = (_field(lines, "seconds") or "0 0").split()
    return (int(status) if status and status.isdigit() else status,
            base64.b64decode(_field(lines, "stderr") or ""),
            base64.b64decode(_field(lines, "stdout") or ""),
            _field(lines, "image"), float(end) - float(start))


def check(case, report):
    """(passed, problems, figures, stderr) for one case from its section of the console."""
    if report is None:
        return False, ["no report from the guest"], [], None
    lines = report["lines"]
    try:
        status, err, out, image_md5, seconds = parse(report)
    except ValueError as e:
        return False, [f"unreadable report: {e}"], [], None
    problems = evaluate(case, status, err, out, image_md5)
    figures = []
    if case.timed:
        figures.append(f"zapload4 ran {seconds:.2f} s in the guest")
        waits = err.count(b"Waiting bootloader...\n")
        figures.append(f"{waits} \"Waiting bootloader...\" lines")
    problems += [l for l in lines if l.startswith("guest:")]
    if problems:
        problems += [l for l in lines if l.startswith("keyboard:")]
    return not problems, problems, figures, err
