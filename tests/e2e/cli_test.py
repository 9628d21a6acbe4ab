"""The flasher's command line as a process: help texts, load messages, option rules and exit
status, byte for byte on both streams. No device is present: the bus the program sees is empty."""
import argparse
import os
import resource
import subprocess
import tempfile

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

HELP = gbk('help-all.utf8')
TEXT1 = gbk('help-text1.utf8')
INVALID = b'Error: The input file is not a valid firmware file!'
NODEV = b'No specified VID/PID HID device detected!'
R_AND_F = b"Please don't use -r and -f at the same time\n"

with tempfile.TemporaryDirectory() as tmp:
    def put(name, data):
        path = os.path.join(tmp, name)
        with open(path, 'wb') as f:
            f.write(data if isinstance(data, bytes) else data.encode())
        return prog.arg_path(path)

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
         b'Error:Unknown NVM type of hex file\xa3\xa1' + INVALID, b''),
        ('HEX bad checksum', ['-f', put('sum.hex', ':0100200011CC\n')],
         b'Error\xa3\xa1Reading hex file failed!' + INVALID, b''),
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
    for name, args, err, out in cases:
        rc, stdout, stderr = prog.run(args)
        check.equal(name + ' (stderr)', stderr, err)
        check.equal(name + ' (stdout)', stdout, out)
        # Every run here ends in an error message: none completes an update or lists a version.
        check.equal(name + ' (exit status)', rc, 1)

    # An image of the largest length on a machine without the memory for it. Native builds only:
    # Wine and the sanitizers reserve far more address space than the bound.
    if not opts.wine and not opts.sanitized:
        big = put('big.bin', info_block('KORVEL').ljust(42949672, b'\x5a'))
        limit = 64 << 20
        p = subprocess.run(prog.command(['-f', big, '-dv', '6c1d', '-dp', '5200']), stdin=subprocess.DEVNULL,
                           capture_output=True, env={},
                           preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))
        check.equal('out of memory while loading (stderr)', p.stderr, INVALID)
        check.equal('out of memory while loading (exit status)', p.returncode, 1)

check.finish()
