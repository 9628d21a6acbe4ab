"""The flasher's command line as a process: help texts, load messages, option rules and exit
status, byte for byte on both streams. No device is present: the bus the program sees is empty.

Under Wine the standard streams are pipes, which carry the texts' own GBK bytes. Natively the
texts come in the encoding of the locale, UTF-8 where it names none; the runs here set it."""
import argparse
import fcntl
import os
import pty
import re
import resource
import select
import struct
import subprocess
import tempfile
import termios
import time

from harness import (Checker, FIXTURES, Program, gbk, hex_file, hex_record, info_block, jdfw_container,
                     raw_image, section_table)

parser = argparse.ArgumentParser()
parser.add_argument('program')
parser.add_argument('--wine', action='store_true')
parser.add_argument('--sanitized', action='store_true',
                    help='a sanitizer build, which cannot run under a bound on its address space')
opts = parser.parse_args()
prog = Program(opts.program, opts.wine)
check = Checker(('wine ' if opts.wine else '') + os.path.basename(opts.program) + ' command line')


def fixture(name):
    with open(os.path.join(FIXTURES, name), 'rb') as f:
        return f.read()


def screen(text):
    """A text of the flasher (GBK bytes) as this run shows it."""
    return text if opts.wine else text.decode('gbk').encode('utf-8')


HELP = gbk('help-all.utf8') if opts.wine else fixture('help-all.utf8')
TEXT1 = gbk('help-text1.utf8') if opts.wine else fixture('help-text1.utf8')
INVALID = b'Error: The input file is not a valid firmware file!'
NODEV = b'No specified VID/PID HID device detected!'
R_AND_F = b"Please don't use -r and -f at the same time\n"
HEX_READ_FAILED = screen(b'Error\xa3\xa1Reading hex file failed!')
# Natively every run names its locale; the locale cases below change it.
LOCALE = {} if opts.wine else {'LC_ALL': 'C'}


def run_on_terminal(args, env, timeout=60):
    """Runs the program with a terminal as its standard streams; what the terminal received, or
    None when it did not end in time."""
    master, slave = pty.openpty()
    # Wide enough that no line wraps.
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack('HHHH', 50, 250, 0, 0))
    p = subprocess.Popen(prog.command(args), stdin=slave, stdout=slave, stderr=slave,
                         env={**os.environ, **env})
    os.close(slave)
    shown = b''
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.2)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the last writer has gone
                break
            if not chunk:
                break
            shown += chunk
        elif p.poll() is not None:
            break
    os.close(master)
    if p.poll() is None:
        p.kill()
        p.wait()
        return None
    return shown


def run(name, args, env=None, timeout=60):
    """Runs the program; a run that does not end in time is a failure of its own."""
    try:
        return prog.run(args, env={**LOCALE, **(env or {})}, timeout=timeout)
    except subprocess.TimeoutExpired:
        check.true(name + ' (ends by itself)', False, f'still running after {timeout} s')
        return None

with tempfile.TemporaryDirectory() as tmp:
    def put(name, data):
        path = os.path.join(tmp, name)
        with open(path, 'wb') as f:
            f.write(data if isinstance(data, bytes) else data.encode())
        return prog.arg_path(path)

    def folder(name):
        os.makedirs(os.path.join(tmp, 'folders', name))
        return prog.arg_path(os.path.join(tmp, 'folders', name))

    def fifo(name):
        os.mkfifo(os.path.join(tmp, name))
        return prog.arg_path(os.path.join(tmp, name))

    raw = put('fw.bin', raw_image(300))
    good_hex = put('fw.hex', hex_file(section_table(0x2000) + raw_image(200), 0x2000))
    v1 = put('v1.jfw', jdfw_container(raw_image(100), version=1))
    v2 = put('v2.jfw', jdfw_container(raw_image(100), version=2))
    bad_v2 = put('bad.jfw', jdfw_container(raw_image(100), version=2) + b'\0')
    cases = [
        ('no arguments', [], HELP + INVALID, b''),
        ('-h', ['-h'], HELP + INVALID, b''),
        ('-v', ['-v'], TEXT1 + INVALID, b''),
        ('-v -h', ['-v', '-h'], TEXT1 + HELP + INVALID, b''),
        ('raw image loads', ['-f', raw, '-dv', '6c1d', '-dp', '5200'], NODEV, b''),
        ('empty raw file', ['-f', put('empty.bin', b'')], INVALID, b''),
        ('missing file', ['-f', prog.arg_path(os.path.join(tmp, 'none.bin'))], INVALID, b''),
        ('Intel HEX loads', ['-f', good_hex], NODEV, b''),
        ('objcopy HEX loads', ['-f', prog.arg_path(os.path.join(FIXTURES, 'hex', 'objcopy-linear.hex'))], NODEV, b''),
        ('HEX unknown NVM type', ['-f', put('nvm.hex', hex_file(section_table(0x1234) + b'\1' * 8, 0))],
         screen(b'Error:Unknown NVM type of hex file\xa3\xa1') + INVALID, b''),
        ('HEX bad checksum', ['-f', put('sum.hex', ':0100200011CC\n')], HEX_READ_FAILED + INVALID, b''),
        ('HEX line past the limit', ['-f', put('long.hex', ':' + 'F' * 100000 + '\n')], HEX_READ_FAILED + INVALID, b''),
        ('a folder', ['-f', folder('fw.bin')], INVALID, b''),
        ('a folder read as HEX', ['-f', folder('fw.hex')], HEX_READ_FAILED + INVALID, b''),
        ('HEX no section table', ['-f', put('nosec.hex', hex_record(0, 0, b'\0\1\2'))],
         b'Error: Get section information failed!' + INVALID, b''),
        ('JDFW v1', ['-f', v1], NODEV, b''),
        ('JDFW v2 names its header on stdout', ['-f', v2], NODEV, b'parseV2FileHeader'),
        ('JDFW v2 with a trailing byte', ['-f', bad_v2], INVALID, b'parseV2FileHeader'),
        ('upper-case HEX is raw', ['-f', put('fw.HEX', ':garbage\n')], NODEV, b''),
        ('-r and -f', ['-r', '-f', 'a.bin', '-dv', '1234', '-dp', '5678'], R_AND_F + NODEV, b''),
        ('-f -r', ['-f', '-r'], R_AND_F + NODEV, b''),
        ('-r', ['-r', '-dv', '6c1d', '-dp', '5200'], NODEV, b''),
        ('option standing last', ['-f', raw, '-dv'], NODEV, b''),
        ('ignored arguments', ['x', '-x', '-D', '12', '-f', raw, '-Z'], NODEV, b''),
    ]
    # Files that are no firmware file and never end, or wait for a writer that never comes:
    # refused at once.
    cases += [
        ('a FIFO', ['-f', fifo('fifo.bin')], INVALID, b''),
        ('a FIFO read as HEX', ['-f', fifo('fifo.hex')], HEX_READ_FAILED + INVALID, b''),
        ('a FIFO read as JDFW', ['-f', fifo('fifo.jfw')], INVALID, b''),
    ]
    for device in ('/dev/zero', '/dev/urandom'):
        link = os.path.join(tmp, os.path.basename(device) + '.hex')
        os.symlink(device, link)
        cases.append((device + ' read as HEX', ['-f', prog.arg_path(link)], HEX_READ_FAILED + INVALID, b''))
    # A run that reads an endless file never ends; Wine's own start can take long on a busy
    # machine, so its bound is wider.
    for name, args, err, out in cases:
        result = run(name, args, timeout=60 if opts.wine else 20)
        if result is None:
            continue
        rc, stdout, stderr = result
        check.equal(name + ' (stderr)', stderr, err)
        check.equal(name + ' (stdout)', stdout, out)
        # Every run here ends in an error message: none completes an update or lists a version.
        check.equal(name + ' (exit status)', rc, 1)

    # An image of the largest length on a machine without the memory for it. Native builds only:
    # Wine and the sanitizers reserve far more address space than the bound.
    if not opts.wine and not opts.sanitized:
        big = put('big.bin', info_block('KORVEL').ljust(42949672, b'\x5a'))
        # Less than the image itself: the program starts in far less, the image cannot fit.
        limit = 40 << 20
        p = subprocess.run(prog.command(['-f', big, '-dv', '6c1d', '-dp', '5200']), stdin=subprocess.DEVNULL,
                           capture_output=True, env={},
                           preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))
        check.equal('out of memory while loading (stderr)', p.stderr, INVALID)
        check.equal('out of memory while loading (exit status)', p.returncode, 1)

    # The texts in the encoding of the locale. A GBK locale is made here, as systems rarely have one.
    if not opts.wine:
        locales = os.path.join(tmp, 'locales')
        os.makedirs(locales)
        made = subprocess.run(['localedef', '-i', 'zh_CN', '-f', 'GBK', os.path.join(locales, 'zh_CN.GBK')],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        check.true('a GBK locale can be made', os.path.isdir(os.path.join(locales, 'zh_CN.GBK')),
                   made.stderr.decode(errors='replace'))
        utf8 = fixture('help-all.utf8')
        for name, env, expected in [
            ('no locale named', {'LC_ALL': '', 'LANG': '', 'LC_CTYPE': ''}, utf8),
            ('C locale', {'LC_ALL': 'C'}, utf8),
            ('UTF-8 locale', {'LC_ALL': 'C.UTF-8'}, utf8),
            ('GBK locale', {'LC_ALL': 'zh_CN.GBK', 'LOCPATH': locales}, gbk('help-all.utf8')),
            ('a locale that does not exist', {'LC_ALL': 'xx_XX.NOPE'}, utf8),
        ]:
            result = run('-h, ' + name, ['-h'], env)
            if result:
                check.equal('-h, ' + name, result[2], expected + INVALID)

    # In a Windows console the texts read right whatever the console's code page: Wine's
    # console draws them on the terminal in its encoding, here UTF-8. It draws a screen, not a
    # stream: its cursor codes are left out, and tabs and line ends as white space of any kind.
    if opts.wine:
        def words(text):
            return b' '.join(re.sub(rb'\x1b\[[0-9;?]*[A-Za-z]', b'', text).split())

        for args, expected in [(['-v'], fixture('help-text1.utf8')), (['-h'], fixture('help-all.utf8'))]:
            shown = run_on_terminal(args, {'LANG': 'C.UTF-8', 'LC_ALL': 'C.UTF-8'})
            check.true(' '.join(args) + ' on a console (ends by itself)', shown is not None)
            if shown is not None:
                check.equal(' '.join(args) + ' on a console', words(shown), words(expected + INVALID))

check.finish()
