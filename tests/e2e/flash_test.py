"""Whole updates and version listings of the flasher against the simulated keyboard, with every
message byte for byte, the exit status, the image the keyboard received and the check words it
was sent. Each case has a keyboard of its own."""
import argparse
import concurrent.futures
import os
import re
import struct
import subprocess
import tempfile
import time

from harness import (Checker, Program, hex_file, jamcrc, jdfw_container, raw_image, section_table)
from keyboard import VirtualKeyboard

parser = argparse.ArgumentParser()
parser.add_argument('program', help='zapload4-virtual or zapload4-virtual.exe')
parser.add_argument('keyboard', help='virtual-keyboard')
parser.add_argument('--wine', action='store_true')
parser.add_argument('--only', help='run the cases whose name contains this')
opts = parser.parse_args()
prog = Program(opts.program, opts.wine)
check = Checker(('wine ' if opts.wine else '') + os.path.basename(opts.program) + ' updates')

IDS = ['-dv', '6c1d', '-dp', '5200']
BOOT = ['-bv', '6c1d', '-bp', '5201']
V = b'Deveice Firmware Version: 1.00\n'


def progress(n, chunks=None):
    """The progress lines of an n-byte image, for all its chunks or the first few."""
    out, last, offset = b'', 0, 0
    limit = n if chunks is None else min(n, 16 * chunks)
    while offset < limit:
        offset += min(16, n - offset)
        p = offset * 100 // n
        if p != last:
            last = p
            out += b'Process: %%%d%s' % (p, b'\n' if p == 100 else b'\r')
    return out


def written(n, chunks=None):
    return b'Start updating\nWriting firmware data...\n' + progress(n, chunks)


def done(n):
    return written(n) + b'Verifying...\nUpdate completed\n'


NO_PROTOCOL = b'Error: No answer to get protocol version\n'
NO_WRITE = b'Error: No answer to writing firmware data\n'
SWITCH = re.escape(V + b'Swithing to bootloader...\n') + b'(Waiting bootloader...\n)+' + \
    re.escape(b'Bootloader Connected\nGet bootloader protocol version...\n')

RAW = raw_image(1000)
HEX_IMAGE = section_table(0x2000) + raw_image(3000)
JDFW_BODY = raw_image(777, seed=3)

FILES = {
    'fw.bin': RAW,
    'fw.hex': hex_file(HEX_IMAGE, 0x2000).encode(),
    # As an editor that ends lines with a carriage return alone writes it.
    'fw-cr.hex': hex_file(HEX_IMAGE, 0x2000).replace('\n', '\r').encode(),
    'fw.jfw': jdfw_container(JDFW_BODY, check=0xC0FFEE11),
    'v1.jfw': jdfw_container(JDFW_BODY, version=1, check=0xC0FFEE11),
    'other.bin': raw_image(64, model='OTHER'),
    # Names no ANSI code page holds whole (under Wine the programs run as on an English system).
    '固件 文件.bin': RAW,
    '\U0001F600 fw.bin': RAW,
}
IMAGES = {'fw.bin': RAW, 'fw.hex': HEX_IMAGE, 'fw.jfw': JDFW_BODY, 'v1.jfw': JDFW_BODY}
CHECK = {'fw.bin': jamcrc(RAW), 'fw.hex': jamcrc(HEX_IMAGE), 'fw.jfw': 0xC0FFEE11, 'v1.jfw': 0xC0FFEE11}

# name, keyboard options, flasher arguments (a file name from FILES is replaced by its path),
# expected stderr (bytes, or a compiled pattern), exit status, image expected on the keyboard
CASES = [
    ('raw, no switch', [], ['-f', 'fw.bin'] + IDS, V + done(1000), 0, 'fw.bin'),
    ('raw, switch to the bootloader', ['--switch-needed'], ['-f', 'fw.bin'] + IDS + BOOT,
     re.compile(SWITCH + re.escape(done(1000))), 0, 'fw.bin'),
    ('Intel HEX, switch', ['--switch-needed', '--boot-delay', '300'], ['-f', 'fw.hex'] + IDS + BOOT,
     re.compile(SWITCH + re.escape(done(len(HEX_IMAGE)))), 0, 'fw.hex'),
    ('Intel HEX with CR line ends', [], ['-f', 'fw-cr.hex'] + IDS, V + done(len(HEX_IMAGE)), 0, 'fw.hex'),
    ('Chinese file name with a space', [], ['-f', '固件 文件.bin'] + IDS, V + done(1000), 0, 'fw.bin'),
    ('emoji file name', [], ['-f', '\U0001F600 fw.bin'] + IDS, V + done(1000), 0, 'fw.bin'),
    ('JDFW v2, no switch', ['--expect-check', 'c0ffee11'], ['-f', 'fw.jfw'] + IDS, V + done(777), 0, 'fw.jfw'),
    ('JDFW v1, switch', ['--switch-needed', '--expect-check', 'c0ffee11'], ['-f', 'v1.jfw'] + IDS + BOOT,
     re.compile(SWITCH + re.escape(done(777))), 0, 'v1.jfw'),
    ('long version reply', ['--version', 'V2.10.33-build-0417', '--long-version-reply'], ['-f', 'fw.bin'] + IDS,
     b'Deveice Firmware Version: V2.10.33-build-0417\n' + done(1000), 0, 'fw.bin'),
    ('second device of another model', ['--device', '--model', 'MOUSE', '--version', 'M9'], ['-f', 'fw.bin'] + IDS,
     V + b'Deveice Firmware Version: M9\n' + done(1000), 0, 'fw.bin'),
    ('other collections of the same IDs are not listed', ['--extra-collection', '1:6', '--extra-collection', '8c:2'],
     ['-f', 'fw.bin'] + IDS, V + done(1000), 0, 'fw.bin'),
    ('chunk lost five times', ['--chunk-fail', '2:5'], ['-f', 'fw.bin'] + IDS, V + done(1000), 0, 'fw.bin'),
    # A second keyboard of the model waits in its bootloader (as a failed update leaves one) and
    # answers its version query too late to be counted: the switched keyboard is the one written.
    ('the switched keyboard is written, not one already in its bootloader',
     ['--switch-needed', '--device', '--start-in-bootloader', '--late-ms', '1500', '--late-cmd', '60'],
     ['-f', 'fw.bin'] + IDS + BOOT, re.compile(SWITCH + re.escape(done(1000))), 0, 'fw.bin'),
    # Failure rows: the last message of each, or none where the run ends silently.
    ('no device listed', [], ['-f', 'fw.bin', '-dv', '1234', '-dp', '5200'], b'No specified VID/PID HID device detected!', 1, None),
    ('model differs', [], ['-f', 'other.bin'] + IDS, V + b'Device not connected\n', 1, None),
    ('GetVersion without marker', ['--no-marker', '60'], ['-f', 'fw.bin'] + IDS, b'Device not connected\n', 1, None),
    ('GetVersion with a wrong echo', ['--wrong-echo', '60'], ['-f', 'fw.bin'] + IDS, b'Device not connected\n', 1, None),
    ('two devices of the model', ['--device'], ['-f', 'fw.bin'] + IDS,
     V + V + b'Multiple HID devices detected, please disconnect other HID devices\n', 1, None),
    ('GetProtocol silent', ['--silent-from-cmd', '61'], ['-f', 'fw.bin'] + IDS, V + NO_PROTOCOL, 1, None),
    ('GetProtocol late', ['--late-ms', '1300', '--late-cmd', '61'], ['-f', 'fw.bin'] + IDS, V + NO_PROTOCOL, 1, None),
    ('unknown protocol version', ['--protocol-version', '3'], ['-f', 'fw.bin'] + IDS,
     V + b'Error: Unknown protocol version\n', 1, None),
    ('GetProtocol without marker', ['--no-marker', '61'], ['-f', 'fw.bin'] + IDS,
     V + b'Error: Unknown protocol version\n', 1, None),
    ('protocol options mismatch', ['--protocol-options', '2', '--expect-check', 'c0ffee11'], ['-f', 'fw.jfw'] + IDS,
     V + b'Error: Protocol version mismatch\n', 1, None),
    ('SetProtocol refused', ['--refuse-set-protocol'], ['-f', 'fw.bin'] + IDS, V + b'Error: set procotol failed\n', 1, None),
    ('StartUpdate silent', ['--silent-from-cmd', '63'], ['-f', 'fw.bin'] + IDS,
     V + b'Start updating\nError: No answer to start updating\n', 1, None),
    # The last progress line ends in a carriage return: the failure line starts a line of its own.
    ('chunk lost six times', ['--chunk-fail', '20:6'], ['-f', 'fw.bin'] + IDS,
     V + written(1000, 20) + b'\n' + NO_WRITE, 1, None),
    ('vanishing mid-write', ['--vanish-after-chunks', '20'], ['-f', 'fw.bin'] + IDS,
     V + written(1000, 20) + b'\n' + NO_WRITE, 1, None),
    ('verify refused', ['--refuse-verify'], ['-f', 'fw.bin'] + IDS, V + written(1000) + b'Verifying...\nVerify failed\n', 1, None),
    ('verify silent', ['--silent-from-cmd', '65'], ['-f', 'fw.bin'] + IDS, V + written(1000) + b'Verifying...\nVerify failed\n', 1, None),
    ('wrong second check word', ['--expect-check', '1'], ['-f', 'fw.bin'] + IDS,
     V + written(1000) + b'Verifying...\nVerify failed\n', 1, None),
    ('bootloader protocol 2', ['--switch-needed', '--boot-protocol-version', '2'], ['-f', 'fw.bin'] + IDS + BOOT,
     re.compile(SWITCH + re.escape(b'Error: Unknown protocol version\n')), 1, None),
    ('bootloader GetProtocol silent', ['--switch-needed', '--silent-from-request', '5'], ['-f', 'fw.bin'] + IDS + BOOT,
     re.compile(SWITCH + re.escape(b'Error: No answer to get bootloader protocol version\n')), 1, None),
    ('bootloader model check unanswered', ['--switch-needed', '--silent-from-request', '4'], ['-f', 'fw.bin'] + IDS + BOOT,
     re.compile(re.escape(V + b'Swithing to bootloader...\n') + b'(Waiting bootloader...\n)+' +
                re.escape(b'Bootloader Connected\nError: No answer to bootloader model check\n')), 1, None),
    # A version that would read as the completion line is printed in printable ASCII after its
    # lead-in, on the version line.
    ('version outside printable ASCII', ['--version', b'\nUpdate completed\x7f', '--refuse-verify'],
     ['-f', 'fw.bin'] + IDS,
     b'Deveice Firmware Version: ?Update completed?\n' + written(1000) + b'Verifying...\nVerify failed\n', 1, None),
    ('switch without bootloader IDs', ['--switch-needed'], ['-f', 'fw.bin'] + IDS,
     re.compile(re.escape(V + b'Swithing to bootloader...\n') + b'(Waiting bootloader...\n){15,}' +
                re.escape(b'Error: Switch to bootloader timeout\n')), 1, None),
    ('bootloader too late', ['--switch-needed', '--boot-delay', '13000'], ['-f', 'fw.bin'] + IDS + BOOT,
     re.compile(re.escape(V + b'Swithing to bootloader...\n') + b'(Waiting bootloader...\n){15,}' +
                re.escape(b'Error: Switch to bootloader timeout\n')), 1, None),
    # Version listings.
    ('listing, two devices', ['--device', '--version', '2.00'], ['-r'] + IDS,
     V + b'Deveice Firmware Version: 2.00\n', 0, None),
    ('listing, a device without marker is not shown', ['--no-marker', '60', '--device', '--version', '2.00'], ['-r'] + IDS,
     b'Deveice Firmware Version: 2.00\n', 0, None),
    ('listing, the bootloader too', ['--start-in-bootloader'], ['-r'] + IDS + BOOT,
     b'Deveice Firmware Version: BL-1.00\n', 0, None),
    ('listing, no answer', ['--silent-from-cmd', '60'], ['-r'] + IDS, b'Error: No answer to read firmware version\n', 1, None),
]


def run_case(case, tmp):
    name, kb_options, args, expected, status, image = case
    work = os.path.join(tmp, re.sub(r'\W+', '-', name))
    os.makedirs(work)
    paths = {}
    for fname, data in FILES.items():
        with open(os.path.join(work, fname), 'wb') as f:
            f.write(data)
        paths[fname] = prog.arg_path(os.path.join(work, fname))
    args = [paths.get(a, a) for a in args]
    started = time.monotonic()
    with VirtualKeyboard(opts.keyboard, kb_options, work) as kb:
        rc, out, err = prog.run(args, env=kb.env())
        kb_status = kb.stop()
        elapsed = time.monotonic() - started
        return name, rc, out, err, kb.received(), kb.requests_by_path(), elapsed, kb_status


with tempfile.TemporaryDirectory() as tmp:
    cases = [c for c in CASES if not opts.only or opts.only in c[0]]
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda c: run_case(c, tmp), cases))
    for case, (name, rc, out, err, received, sent, elapsed, kb_status) in zip(cases, results):
        requests = [report for _, report in sent]
        # The image goes to the first keyboard only, whichever mode it is in.
        strays = [path for path, report in sent if report[6] in (0x63, 0x64) and not path.startswith('vkbd0-')]
        check.equal(name + ' (no write to another keyboard)', strays[:1], [])
        check.equal(name + ' (keyboard stopped cleanly)', kb_status, 0)
        _, _, args, expected, status, image = case
        if isinstance(expected, bytes):
            check.equal(name, err, expected)
        else:
            check.true(name, expected.fullmatch(err) is not None, 'stderr ' + repr(err[-300:]))
        check.equal(name + ' (exit status)', rc, status)
        check.equal(name + ' (stdout)', out, b'parseV2FileHeader' if 'fw.jfw' in args else b'')
        if image:
            check.equal(name + ' (image received)', received, IMAGES[image])
            verify = [r for r in requests if r[6] == 0x65]
            check.true(name + ' (one verify request)', len(verify) == 1, str(len(verify)))
            if verify:
                words = struct.unpack('<II', verify[-1][7:15])
                check.equal(name + ' (check words)', words, (jamcrc(IMAGES[image]), CHECK[image]))
        if status != 0 or image is None:
            # The window counts the completion line only where it begins a line.
            check.true(name + ' (no completion line)', re.search(rb'(^|\n)Update completed', err) is None)
        print(f'{elapsed:6.1f} s  {name}')

    # A reader that stops reading (here `head`, after 60 bytes) must not end the update: the
    # flasher goes on to the end and the keyboard receives the whole image.
    if not opts.only or opts.only in 'reader gone':
        work = os.path.join(tmp, 'reader-gone')
        os.makedirs(work)
        image = raw_image(32768, seed=5)
        path = os.path.join(work, 'big.bin')
        with open(path, 'wb') as f:
            f.write(image)
        with VirtualKeyboard(opts.keyboard, [], work) as kb:
            head = subprocess.Popen(['head', '-c', '60'], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            flasher = subprocess.Popen(prog.command(['-f', prog.arg_path(path)] + IDS), stdin=subprocess.DEVNULL,
                                       stdout=head.stdin, stderr=head.stdin, env={**os.environ, **kb.env()})
            head.stdin.close()
            shown = head.stdout.read()
            head.wait(timeout=120)
            rc = flasher.wait(timeout=120)
            kb_status = kb.stop()
            check.equal('reader gone (exit status)', rc, 0)
            check.equal('reader gone (what the reader saw)', shown, (V + done(len(image)))[:60])
            check.equal('reader gone (image received)', kb.received(), image)
            check.equal('reader gone (keyboard stopped cleanly)', kb_status, 0)

check.finish()
