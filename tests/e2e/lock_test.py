"""One flasher at a time on the devices. While one run writes a keyboard, a second run on the
same devices (an update or a listing) fails at once with one error line and exit status 1, and
writes nothing to the keyboard; a run on other devices is not held up; a run that ends, or is
ended, gives the devices back."""
import argparse
import os
import subprocess
import tempfile
import time

from harness import Checker, Program, raw_image
from keyboard import VirtualKeyboard

parser = argparse.ArgumentParser()
parser.add_argument('program', help='zapload4-virtual or zapload4-virtual.exe')
parser.add_argument('keyboard', help='virtual-keyboard')
parser.add_argument('--wine', action='store_true')
opts = parser.parse_args()
prog = Program(opts.program, opts.wine)
check = Checker(('wine ' if opts.wine else '') + os.path.basename(opts.program) + ' device lock')

IDS = ['-dv', '6c1d', '-dp', '5200']
BUSY = b'Error: Another zapload is already running\n'
VERSION = b'Deveice Firmware Version: 1.00\n'
GET_VERSION, START_UPDATE, WRITE_DATA = 0x60, 0x63, 0x64
IMAGE = raw_image(2048)
# Slow replies stretch the write of 128 chunks over several seconds.
SLOW = ['--late-ms', '40', '--no-restart']


def start(args, kb):
    env = dict(os.environ)
    env.update(kb.env())
    return subprocess.Popen(prog.command(args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env)


def count(kb, command):
    return sum(1 for r in kb.requests() if r[6] == command)


def wait_for_writing(kb, run):
    deadline = time.monotonic() + 60
    while count(kb, WRITE_DATA) < 3:
        if run.poll() is not None or time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


with tempfile.TemporaryDirectory() as tmp:
    fw_path = os.path.join(tmp, 'fw.bin')
    with open(fw_path, 'wb') as f:
        f.write(IMAGE)
    update = ['-f', prog.arg_path(fw_path)] + IDS
    dirs = {}
    for name in ('busy', 'other', 'ended'):
        dirs[name] = os.path.join(tmp, name)
        os.makedirs(dirs[name])

    with VirtualKeyboard(opts.keyboard, SLOW, dirs['busy']) as kb:
        first = start(update, kb)
        check.true('first run writes', wait_for_writing(kb, first))
        for what, args in (('update', update), ('listing', ['-r'] + IDS)):
            rc, out, err = prog.run(args, env=kb.env())
            check.equal(f'second {what} while one writes: its message', err, BUSY)
            check.equal(f'second {what} while one writes: exit status', rc, 1)
            check.equal(f'second {what} while one writes: stdout', out, b'')
            check.true(f'second {what} ended while the first still wrote', first.poll() is None)
        # Another keyboard on a bus of its own is other devices: not held up.
        with VirtualKeyboard(opts.keyboard, [], dirs['other']) as other:
            rc, out, err = prog.run(['-r'] + IDS, env=other.env())
            check.equal('listing on other devices meanwhile', (rc, err), (0, VERSION))
        out, err = first.communicate(timeout=300)
        check.equal('first run: exit status', first.returncode, 0)
        check.true('first run completed', err.endswith(b'Verifying...\nUpdate completed\n'), repr(err[-200:]))
        # Only the first run spoke to the keyboard: one version request, one start.
        check.equal('requests of the second runs', (count(kb, GET_VERSION), count(kb, START_UPDATE)), (1, 1))
        rc, out, err = prog.run(['-r'] + IDS, env=kb.env())
        check.equal('listing after the first run ended', (rc, err), (0, VERSION))
        kb.stop()
        check.equal('image received', kb.received(), IMAGE)

    with VirtualKeyboard(opts.keyboard, SLOW, dirs['ended']) as kb:
        run = start(update, kb)
        check.true('run to be ended writes', wait_for_writing(kb, run))
        run.kill()
        run.communicate()
        # The ended run's last requests are still answered, late; let those replies pass, so
        # that the listing's own reply is the one it reads.
        time.sleep(1)
        rc, out, err = prog.run(['-r'] + IDS, env=kb.env())
        check.equal('listing after a run was ended mid-write', (rc, err), (0, VERSION))

check.finish()
