"""The fault matrix: every state of an update crossed with every fault a keyboard can play, each
cell one whole run of the flasher (zapload4-virtual) against the simulated keyboard
(virtual-keyboard), with a second keyboard of another model on the bus.

For every cell: the run ends within its bound, its last message is the one the update driver
gives that state's failure (for an exchange that got no answer, a line naming its step, on a
line of its own after an open progress line), the exit status is 1 and "Update completed" never
shows; where the fault is one the state does not look at (a
reply that is not examined, a result that is ignored) the update completes instead, and the
keyboard holds the image. In every cell, the report log must show no StartUpdate or WriteData
frame to the keyboard of the other model, and none at all when the run ends before
StartUpdate.

The bound of a cell is the time of a fault-free run plus the longest wait the faulted state may
legitimately spend, plus a margin for a loaded machine:
  one exchange               2.0 s   a write and a read, each bounded by 1000 ms
  GetVersion                 2.5 s   and the 500 ms wait for the reply's second report
  a chunk                   12.0 s   six attempts of one exchange each
  switch, bootloader wait,  14.0 s   the bootloader must show up within 10 s of the switch,
  bootloader model check             counted in whole seconds (so up to 11 s), plus the step
                                     that crosses the limit (a poll's 500 ms pause, then a
                                     GetVersion, 2.5 s)
  margin                     3.0 s

Faults are played by the keyboard's own options wherever they single out the exchange; where
they cannot (the bootloader's GetVersion and GetProtocol come after the application's; a late
reply to one chunk only; vanishing anywhere but at a chunk) fault_proxy.py stands between the
two and plays it. Such cells are marked * in the table.
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import tempfile
import time

from fault_proxy import LATE_MS, Fault, FaultProxy
from harness import Checker, Program, raw_image
from keyboard import VirtualKeyboard

parser = argparse.ArgumentParser()
parser.add_argument('program', help='zapload4-virtual')
parser.add_argument('keyboard', help='virtual-keyboard')
parser.add_argument('--jobs', type=int, default=4)
parser.add_argument('--only', help='run the rows whose key contains this')
parser.add_argument('--keep', help='keep the files of every cell (keyboard log, image) in this folder')
opts = parser.parse_args()
prog = Program(opts.program)
check = Checker('fault matrix')

FW = raw_image(100)                  # seven chunks: 16 x 6 and 4
ARGS = ['-dv', '6c1d', '-dp', '5200', '-bv', '6c1d', '-bp', '5201']
OTHER = ['--device', '--name', 'other', '--model', 'MOUSE', '--version', 'M9']
APP, BOOT = 'vkbd0-app', 'vkbd0-boot'
V_OTHER = b'Deveice Firmware Version: M9\n'
BOOT_DELAY = 300

FAULTS = ['silence', 'late', 'no marker', 'wrong echo', 'rejected', 'vanishing']

DONE = ('done', b'Update completed\n')
NOT_CONNECTED = ('fail', b'Device not connected\n')
BOOT_TIMEOUT = ('fail', b'Error: Switch to bootloader timeout\n')
SET_FAILED = ('fail', b'Error: set procotol failed\n')
VERIFY_FAILED = ('fail', b'Verify failed\n')
UNKNOWN = ('fail', b'Error: Unknown protocol version\n')
NO_PROTOCOL = ('fail', b'Error: No answer to get protocol version\n')
NO_MODEL_CHECK = ('fail', b'Error: No answer to bootloader model check\n')
NO_BOOT_PROTOCOL = ('fail', b'Get bootloader protocol version...\nError: No answer to get bootloader protocol version\n')
NO_START = ('fail', b'Start updating\nError: No answer to start updating\n')


def no_write_after(line):
    """A chunk got no answer: its line follows line, the last one printed before, and begins a
    line of its own after a progress line that ends in a carriage return."""
    return ('fail', line + (b'\n' if line.endswith(b'\r') else b'') + b'Error: No answer to writing firmware data\n')


class Row:
    def __init__(self, key, label, command, role, occurrence, request, wait, expect, switch=True,
                 late_ms=LATE_MS):
        self.key, self.label = key, label
        # A late reply must land clear of the retry's time-out on either side: a retried chunk
        # is written when the first attempt's read times out (1000 ms), a retried model check
        # a poll's pause (500 ms) later.
        self.late_ms = late_ms
        self.command, self.role, self.occurrence = command, role, occurrence
        self.request = request     # the request's number over the keyboard's life
        self.wait = wait           # longest legitimate wait of the state, in seconds
        self.expect = expect       # fault -> (outcome, last message), None where it cannot apply
        self.switch = switch


EXCHANGE, GETVERSION, CHUNK, BOOTLOADER = 2.0, 2.5, 12.0, 14.0


def same(outcome, **others):
    e = {f: outcome for f in FAULTS}
    e['rejected'] = None
    e.update({k.replace('_', ' '): v for k, v in others.items()})
    return e


ROWS = [
    Row('select', 'device selection: GetVersion', 0x60, APP, 1, 1, GETVERSION, same(NOT_CONNECTED)),
    Row('query-switch', 'QueryingDevice: GetProtocol (asks for the switch)', 0x61, APP, 1, 2, EXCHANGE,
        same(NO_PROTOCOL, no_marker=DONE, wrong_echo=DONE)),
    Row('query-direct', 'QueryingDevice: GetProtocol (no switch)', 0x61, APP, 1, 2, EXCHANGE,
        same(NO_PROTOCOL, no_marker=UNKNOWN, wrong_echo=UNKNOWN), switch=False),
    Row('switch', 'QueryingDevice: EnterBootloader', 0x67, APP, 1, 3, BOOTLOADER,
        same(DONE, silence=BOOT_TIMEOUT, vanishing=BOOT_TIMEOUT)),
    Row('wait', 'WaitingBootloader: the bootloader wait', None, None, 0, 0, BOOTLOADER,
        {'silence': BOOT_TIMEOUT, 'late': BOOT_TIMEOUT, 'no marker': None, 'wrong echo': None,
         'rejected': None, 'vanishing': None}),
    Row('check-model', 'CheckingModel: GetVersion', 0x60, BOOT, 1, 4, BOOTLOADER,
        same(NO_MODEL_CHECK, late=DONE), late_ms=2000),
    Row('query-boot', 'QueryingBootloader: GetProtocol', 0x61, BOOT, 1, 5, EXCHANGE,
        same(NO_BOOT_PROTOCOL, no_marker=DONE, wrong_echo=DONE)),
    Row('set-protocol', 'SettingProtocol: SetProtocol', 0x62, BOOT, 1, 6, EXCHANGE,
        same(SET_FAILED, rejected=SET_FAILED)),
    Row('start', 'StartingUpdate: StartUpdate', 0x63, BOOT, 1, 7, EXCHANGE,
        same(NO_START, no_marker=DONE, wrong_echo=DONE)),
    Row('chunk-first', 'WritingData: first chunk', 0x64, BOOT, 1, 8, CHUNK,
        same(no_write_after(b'Writing firmware data...\n'), late=VERIFY_FAILED, no_marker=DONE, wrong_echo=DONE)),
    Row('chunk-middle', 'WritingData: middle chunk (4th)', 0x64, BOOT, 4, 11, CHUNK,
        same(no_write_after(b'Process: %48\r'), late=VERIFY_FAILED, no_marker=DONE, wrong_echo=DONE)),
    Row('chunk-last', 'WritingData: last chunk (7th)', 0x64, BOOT, 7, 14, CHUNK,
        same(no_write_after(b'Process: %96\r'), late=VERIFY_FAILED, no_marker=DONE, wrong_echo=DONE)),
    Row('verify', 'Verifying: VerifyImage', 0x65, BOOT, 1, 15, EXCHANGE,
        same(VERIFY_FAILED, rejected=VERIFY_FAILED)),
    Row('finish', 'Completed: FinishUpdate', 0x66, BOOT, 1, 16, EXCHANGE, same(DONE)),
]
START_ROW = [r.key for r in ROWS].index('start')


def play(row, fault):
    """Keyboard options and the relay's fault, if any, that play fault at row's exchange."""
    cmd = '%02x' % row.command if row.command is not None else None
    if row.key == 'wait':
        return {'silence': (['--boot-delay', '600000'], None),
                'late': (['--boot-delay', '12500'], None)}[fault]
    if fault == 'silence':
        return ['--silent-from-request', str(row.request)], None
    if fault == 'rejected':
        return {0x62: ['--refuse-set-protocol'], 0x65: ['--refuse-verify']}[row.command], None
    if fault == 'vanishing' and row.command == 0x64:
        return ['--vanish-after-chunks', str(row.occurrence - 1)], None
    # The keyboard aims by command byte, at every reply to it: right when no request with the
    # same command came before (GetVersion and GetProtocol go to the application, then to the
    # bootloader) and, for the faults that last, none is to come while the run goes on.
    first_of_command = row.role == APP or row.command not in (0x60, 0x61)
    more_to_come = row.switch and row.role == APP and row.command in (0x60, 0x61) and \
        row.expect[fault][0] == 'done'
    if fault == 'late' and first_of_command and row.command != 0x64:
        return ['--late-cmd', cmd, '--late-ms', str(LATE_MS)], None
    if fault in ('no marker', 'wrong echo') and first_of_command and not more_to_come and row.occurrence == 1:
        return ['--' + fault.replace(' ', '-'), cmd], None
    kind = {'late': 'late', 'no marker': 'no-marker', 'wrong echo': 'wrong-echo', 'vanishing': 'vanish'}[fault]
    return [], Fault(kind, row.role, row.command, row.occurrence, gone_paths=(APP, BOOT),
                     late_ms=row.late_ms)


def keyboard_options(row, fault_options):
    base = ['--boot-delay', str(BOOT_DELAY)] + (['--switch-needed'] if row.switch else [])
    if '--boot-delay' in fault_options:
        base = base[2:]
    return base + fault_options + OTHER


def frames(kb):
    """(path, command) of every output report in the keyboard's log."""
    return [(path, report[6]) for path, report in kb.requests_by_path()]


def run_cell(row, fault, tmp, bound):
    kb_options, proxy_fault = play(row, fault) if fault else ([], None)
    work = os.path.join(tmp, row.key + '-' + (fault or 'none').replace(' ', '-'))
    os.makedirs(work)
    fw = os.path.join(work, 'fw.bin')
    with open(fw, 'wb') as f:
        f.write(FW)
    args = ['-f', fw] + ARGS
    with VirtualKeyboard(opts.keyboard, keyboard_options(row, kb_options), work) as kb:
        proxy = FaultProxy(kb.port, proxy_fault) if proxy_fault else None
        env = proxy.env() if proxy else kb.env()
        if proxy:
            proxy.__enter__()
        started = time.monotonic()
        try:
            rc, out, err = prog.run(args, env=env, timeout=bound)
        except subprocess.TimeoutExpired as e:
            rc, out, err = None, e.stdout or b'', e.stderr or b''
        elapsed = time.monotonic() - started
        if proxy:
            proxy.stop()
        kb.stop()
        return rc, out, err, elapsed, kb.received(), frames(kb), proxy is not None


SHORT = {
    b'Update completed\n': 'COMPLETED',
    b'Device not connected\n': 'not-connected',
    b'Error: Switch to bootloader timeout\n': 'boot-timeout',
    b'Error: set procotol failed\n': 'set-protocol',
    b'Verify failed\n': 'verify-failed',
    b'Error: Unknown protocol version\n': 'unknown-proto',
    b'Error: No answer to get protocol version\n': 'no-answer',
    b'Error: No answer to bootloader model check\n': 'no-answer',
    b'Error: No answer to get bootloader protocol version\n': 'no-answer',
    b'Error: No answer to start updating\n': 'no-answer',
    b'Error: No answer to writing firmware data\n': 'no-answer',
}


def last_message(err):
    """The last message printed, whole: lines end in a line feed or, for progress, a return."""
    pieces = re.findall(rb'[^\r\n]*(?:\r|\n)|[^\r\n]+$', err)
    return pieces[-1] if pieces else b''


def summary(err):
    last = last_message(err)
    return SHORT.get(last, repr(last)[:14])


def judge(row, fault, result, expect, bound):
    rc, out, err, elapsed, received, sent, proxied = result
    name = f'{row.label} x {fault or "no fault"}'
    outcome, message = expect
    ok = [True]

    def need(what, condition, detail=''):
        check.true(f'{name}: {what}', condition, detail)
        ok[0] = ok[0] and condition

    need('ended within %.1f s' % bound, rc is not None, 'still running, killed')
    need('stdout empty', out == b'', repr(out[-100:]))
    need('last message', err.endswith(message), 'expected %r, stderr ends %r' % (message, err[-120:]))
    if outcome == 'done':
        need('exit status 0', rc == 0, str(rc))
        need('image received', received == FW, 'keyboard holds %r bytes' % (None if received is None else len(received)))
    else:
        need('exit status 1', rc == 1, str(rc))
        need('never "Update completed"', b'Update completed' not in err)
    writes = [(p, c) for p, c in sent if c in (0x63, 0x64)]
    need('no write to the other model', not [p for p, _ in writes if p.startswith('other-')], str(writes[:3]))
    if outcome == 'fail' and ROWS.index(row) < START_ROW:
        need('no write at all', not writes, str(writes[:3]))
    text = summary(err) if rc is not None else 'NO END'
    return ('' if ok[0] else 'FAIL ') + '%s %.1f%s' % (text, elapsed, '*' if proxied else '')


def main():
    rows = [r for r in ROWS if not opts.only or opts.only in r.key]
    with tempfile.TemporaryDirectory() as scratch:
        tmp = opts.keep or scratch
        # The fault-free run first: its time is the base of every bound.
        base_row = ROWS[ROWS.index(next(r for r in ROWS if r.key == 'select'))]
        base = run_cell(base_row, None, tmp, 60)
        clean = base[3]
        judge(base_row, None, base, DONE, 60)
        print(f'fault-free run (switch to the bootloader, {len(FW)}-byte image): {clean:.2f} s')

        cells = [(r, f) for r in rows for f in FAULTS if r.expect[f] is not None]
        bounds = {r.key: clean + r.wait + 3.0 for r in rows}
        started = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(max_workers=opts.jobs) as pool:
            results = list(pool.map(lambda c: run_cell(c[0], c[1], tmp, bounds[c[0].key]), cells))
        wall = time.monotonic() - started

    table = {}
    for (row, fault), result in zip(cells, results):
        table[(row.key, fault)] = judge(row, fault, result, row.expect[fault], bounds[row.key])

    width = 19
    print()
    print('%-50s %6s  ' % ('state: exchange', 'bound') + ''.join('%-*s' % (width, f) for f in FAULTS))
    for r in rows:
        cells_text = ''.join('%-*s' % (width, table.get((r.key, f), 'n/a')) for f in FAULTS)
        print('%-50s %5.1fs  %s' % (r.label, bounds[r.key], cells_text))
    print()
    print('Each cell: the last message (COMPLETED: the update completed, exit status 0; no-answer: an')
    print('exchange got no answer, and the line names its step), then the run\'s time in seconds;')
    print('* the fault was played by fault_proxy.py; n/a: the fault has no meaning there')
    print('(rejected: only SetProtocol and VerifyImage replies carry a status byte; the bootloader wait')
    print('has no exchange). FAIL marks a cell that broke a rule; the reasons follow.')
    print(f'{len(cells)} cells in {wall:.0f} s, {opts.jobs} at a time; late replies leave {LATE_MS} ms late '
          f'(the bootloader\'s GetVersion 2000 ms, clear of its retry after the 500 ms pause).')
    check.finish()


main()
