"""Shared pieces of the end-to-end tests: running a program natively or under Wine, firmware
files made here (independently of the flasher's readers), and byte-exact comparisons."""
import os
import struct
import subprocess
import sys
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINE_RUN = os.path.join(ROOT, 'scripts', 'wine-run.sh')
FIXTURES = os.path.join(ROOT, 'tests', 'fixtures')


class Program:
    """A program under test; under Wine, paths given to it are turned into Z: paths."""

    def __init__(self, path, wine=False):
        self.path = path
        self.wine = wine

    def arg_path(self, path):
        return 'Z:' + path.replace('/', '\\') if self.wine else path

    def command(self, args):
        return ([WINE_RUN, self.path] if self.wine else [self.path]) + list(args)

    def run(self, args, env=None, timeout=120):
        full_env = dict(os.environ)
        if env:
            full_env.update(env)
        p = subprocess.run(self.command(args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, env=full_env, timeout=timeout)
        return p.returncode, p.stdout, p.stderr


def jamcrc(data):
    return (~zlib.crc32(data)) & 0xFFFFFFFF


def gbk(utf8_fixture):
    """A UTF-8 fixture's text as GBK bytes, converted by iconv rather than by our code."""
    return subprocess.run(['iconv', '-f', 'UTF-8', '-t', 'GBK', os.path.join(FIXTURES, utf8_fixture)],
                          check=True, stdout=subprocess.PIPE).stdout


def info_block(model, model_byte=None):
    block = b'ABabJDFW'
    if model_byte is not None:
        block += bytes([3, 2, model_byte])
    name = model.encode()
    return block + bytes([1, len(name) + 1]) + name + b'\0'


def raw_image(size, model='KORVEL', seed=7):
    head = info_block(model)
    body = bytes((i * 131 + seed) & 0xFF for i in range(max(0, size - len(head))))
    return (head + body)[:size]


def jdfw_container(body, model='KORVEL', version=2, check=0x12345678, model_byte=0x5A):
    """A container as a packaging tool writes it: nibble-swapped header and body as stored."""
    v1 = version == 1
    header = b'jfw' + bytes([version])
    def rec(tag, value):
        return bytes([tag, len(value)]) + value
    header += rec(1, model.encode())
    if not v1:
        header += rec(3, bytes([model_byte]))
    header += rec(3 if v1 else 0xA1, struct.pack('<I', jamcrc(body)))
    header += rec(4 if v1 else 0xA2, struct.pack('<I', check))
    header += rec(5 if v1 else 0xA3, struct.pack('<I', len(body)))
    header += rec(6 if v1 else 0xA4, struct.pack('<I', jamcrc(header)))
    swapped = bytes(((b << 4) | (b >> 4)) & 0xFF for b in header)
    return swapped + body


def hex_record(rtype, offset, data):
    total = len(data) + (offset >> 8) + (offset & 0xFF) + rtype + sum(data)
    return ':%02X%04X%02X%s%02X\n' % (len(data), offset, rtype, data.hex().upper(), (-total) & 0xFF)


def hex_file(image, nvm_type):
    """image must start with its section table; written in 16-byte records under a linear base."""
    out = hex_record(4, 0, b'\x00\x00')
    for i in range(0, len(image), 16):
        out += hex_record(0, i, image[i:i + 16])
    return out + hex_record(1, 0, b'')


def section_table(nvm_type):
    return bytes([2, 4, 0]) + struct.pack('<I', nvm_type) + b'\0'


def show(data):
    if isinstance(data, (bytes, str)) and len(data) > 400:
        return repr(data[-400:])
    return repr(data)


class Checker:
    def __init__(self, title):
        self.title = title
        self.failures = []
        self.count = 0

    def equal(self, name, actual, expected):
        self.count += 1
        if actual != expected:
            self.failures.append(f'{name}:\n    expected {show(expected)}\n    actual   {show(actual)}')

    def true(self, name, condition, detail=''):
        self.count += 1
        if not condition:
            self.failures.append(f'{name}: {detail}')

    def finish(self):
        for f in self.failures:
            print('FAIL ' + f)
        print(f'{self.title}: {self.count - len(self.failures)} of {self.count} checks passed')
        sys.exit(1 if self.failures else 0)
