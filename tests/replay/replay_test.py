"""Replays every trace of tests/traces/ against the flasher: the simulated keyboard plays the
devices of the trace (virtual-keyboard --replay --fast) and the flasher must make the same
requests as the recorded run and print the same bytes and end with the same status, as stored
beside the trace (NAME.stderr, NAME.stdout, NAME.status). Then a trace with one recorded request
changed must fail its replay, naming that request; and this flasher's own trace of an update
(ZAPLOAD_TRACE) must leave its console and status as they are without one, cost one line when it
cannot be written, and replay.

--regenerate rewrites the stored console bytes and status from replays that passed, for when the
flasher's messages change on purpose."""
import argparse
import concurrent.futures
import glob
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'e2e'))
from harness import ROOT, Checker, Program, raw_image  # noqa: E402
from keyboard import VirtualKeyboard  # noqa: E402

parser = argparse.ArgumentParser(description=__doc__)
parser.add_argument('program', help='zapload4-virtual or zapload4-virtual.exe')
parser.add_argument('keyboard', help='virtual-keyboard')
parser.add_argument('--wine', action='store_true')
parser.add_argument('--traces', default=os.path.join(ROOT, 'tests', 'traces'))
parser.add_argument('--only', help='replay the traces whose name contains this')
parser.add_argument('--regenerate', action='store_true',
                    help='store the console bytes and status of each replay that passed')
opts = parser.parse_args()
prog = Program(opts.program, opts.wine)
check = Checker(('wine ' if opts.wine else '') + os.path.basename(opts.program) + ' replays')


def decode(token):
    if token == '%00':
        return ''
    return re.sub(r'%([0-9A-Fa-f]{2})', lambda m: chr(int(m.group(1), 16)), token)


def arguments(trace_text, firmware_dir):
    """The recorded command line, with the firmware file's name turned into its path here."""
    line = next(l for l in trace_text.splitlines() if l.split()[1:2] == ['ARGS'])
    args = [decode(t) for t in line.split()[2:]]
    for i in range(1, len(args)):
        # The flasher takes the argument after any one that starts with -f as the file.
        if args[i - 1].startswith('-f'):
            args[i] = prog.arg_path(os.path.join(firmware_dir, args[i]))
    return args


def replay(trace_path, work, firmware_dir=os.path.join(opts.traces, 'firmware')):
    """(flasher status, stdout, stderr, keyboard status, keyboard messages)."""
    with open(trace_path) as f:
        args = arguments(f.read(), firmware_dir)
    port_file = os.path.join(work, 'port')
    keyboard = subprocess.Popen([opts.keyboard, '--replay', trace_path, '--fast', '--port-file', port_file],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 10
        while not os.path.exists(port_file):
            if keyboard.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError('virtual-keyboard did not start: ' + keyboard.stderr.read().decode())
            time.sleep(0.02)
        with open(port_file) as f:
            port = f.read().strip()
        env = {'ZAPLOAD_VIRTUAL_HID': f'127.0.0.1:{port}', 'ZAPLOAD_TRACE': ''}
        status, out, err = prog.run(args, env=env)
    finally:
        keyboard.terminate()
        _, messages = keyboard.communicate(timeout=20)
    return status, out, err, keyboard.returncode, messages.decode(errors='replace')


def stored(base, kind):
    with open(f'{base}.{kind}', 'rb') as f:
        return f.read()


def run_trace(trace_path):
    base = trace_path[:-len('.trace')]
    name = os.path.basename(base)
    with tempfile.TemporaryDirectory() as work:
        start = time.monotonic()
        status, out, err, keyboard_status, messages = replay(trace_path, work)
        seconds = time.monotonic() - start
    passed = keyboard_status == 0
    results = [(f'{name}: the replay passes', passed, messages.strip()),
               (f'{name}: exit status', status, int(stored(base, 'status'))),
               (f'{name}: standard error', err, stored(base, 'stderr')),
               (f'{name}: standard output', out, stored(base, 'stdout'))]
    if opts.regenerate:
        # Only a conversation that is still the recorded one may give new expectations.
        if passed:
            for kind, data in (('stderr', err), ('stdout', out), ('status', b'%d\n' % status)):
                if stored(base, kind) != data:
                    print(f'{name}: new {kind}')
                    with open(f'{base}.{kind}', 'wb') as f:
                        f.write(data)
        return results[:1], seconds
    return results, seconds


def changed_request(trace_path, work):
    """A copy of the trace whose 10th WriteData request carries one data byte more by one (and
    the checksum that goes with it), as a flasher that changed one frame would send it.
    Returns the copy's path and the edited line's number."""
    with open(trace_path) as f:
        lines = f.read().split('\n')
    writes = [i for i, l in enumerate(lines) if re.match(r'\d+ OUT \S+ B2..5613EC..64', l)]
    i = writes[9]
    ms, kind, path, frame, result = lines[i].split()
    data = bytearray.fromhex(frame)
    data[7] = (data[7] + 1) & 0xFF
    checksum = sum(data[6:6 + 17]) & 0xFFFF
    data[23], data[24] = checksum & 0xFF, checksum >> 8
    lines[i] = ' '.join([ms, kind, path, data.hex().upper(), result])
    edited = os.path.join(work, os.path.basename(trace_path))
    with open(edited, 'w') as f:
        f.write('\n'.join(lines))
    return edited, i + 1


traces = sorted(glob.glob(os.path.join(opts.traces, '*.trace')))
if opts.only:
    traces = [t for t in traces if opts.only in os.path.basename(t)]
check.true('traces to replay', traces, f'none in {opts.traces}')
start = time.monotonic()
with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
    for results, seconds in pool.map(run_trace, traces):
        for name, actual, expected in results:
            if isinstance(actual, bool):
                check.true(name, actual, expected)
            else:
                check.equal(name, actual, expected)
        print(f'{results[0][0].split(":")[0]}: {seconds:.2f} s')

update = os.path.join(opts.traces, 'update-switch.trace')
if not opts.only and os.path.exists(update):
    with tempfile.TemporaryDirectory() as work:
        edited, line = changed_request(update, work)
        status, out, err, keyboard_status, messages = replay(edited, work)
    check.equal('a changed request: the replay fails', keyboard_status, 3)
    check.true('a changed request: the mismatch names the frame and its line',
               f'replay mismatch at trace line {line}: request ' in messages and
               'differs from the recorded WriteData, chunk 9' in messages and
               '  recorded B2' in messages and '  received B2' in messages, messages)
    check.true('a changed request: the flasher does not complete', b'Update completed' not in err, err)


def record(work):
    """An update against the simulated keyboard without a trace, with one, and with one that
    cannot be written: their (status, stdout, stderr), and the trace."""
    firmware = os.path.join(work, 'fw.bin')
    with open(firmware, 'wb') as f:
        f.write(raw_image(1000))
    trace = os.path.join(work, 'fw.trace')
    args = ['-f', prog.arg_path(firmware), '-dv', '6c1d', '-dp', '5200']
    runs = []
    # The folder itself cannot be opened as a file.
    for target in ('', prog.arg_path(trace), prog.arg_path(work)):
        with tempfile.TemporaryDirectory() as kwork, VirtualKeyboard(opts.keyboard, [], kwork) as keyboard:
            runs.append(prog.run(args, env={**keyboard.env(), 'ZAPLOAD_TRACE': target}))
    with open(trace) as f:
        return runs, f.read()


if not opts.only:
    with tempfile.TemporaryDirectory() as work:
        (plain, traced, unwritable), text = record(work)
        check.equal('recording: the same console and status', traced, plain)
        check.equal('recording: an unwritable trace costs one line',
                    unwritable, (plain[0], plain[1], b'Warning: ZAPLOAD_TRACE: the trace file cannot be written\n' + plain[2]))
        first = text.split('\n')[:4]
        check.equal('recording: the trace opens with its version, the build and the command line',
                    [first[0]] + [' '.join(l.split()[1:]) for l in first[1:3]],
                    ['ZAPLOAD-TRACE 1', f'START {os.path.basename(opts.program).removesuffix(".exe")} ' +
                     ('0.14 windows' if opts.wine else '0.14 linux'), 'ARGS -f fw.bin -dv 6c1d -dp 5200'])
        check.true('recording: no folder of the disk in the trace', work not in text and
                   prog.arg_path(work) not in text, text[:400])
        status, out, err, keyboard_status, messages = replay(os.path.join(work, 'fw.trace'), work, work)
        check.equal('recording: the trace replays', (keyboard_status, (status, out, err)), (0, plain))
print(f'replay tier: {time.monotonic() - start:.1f} s')
check.finish()
