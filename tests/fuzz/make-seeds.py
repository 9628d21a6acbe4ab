#!/usr/bin/env python3
"""Writes the seed corpora in corpus/<target>/: pieces of the Intel HEX fixtures and of the
images they stand for, containers and argument lists as the flasher meets them, whole update
runs of a fuzzed keyboard that answers as a good one would, and the flasher's console output.
Run it again after changing a fixture or an input layout of a target; the output is committed."""
import os
import shutil
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, '..', 'fixtures', 'hex')
CORPUS = os.path.join(HERE, 'corpus')


def jamcrc(data):
    return (~zlib.crc32(data)) & 0xFFFFFFFF


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


def hex_record(rtype, offset, data):
    total = len(data) + (offset >> 8) + (offset & 0xFF) + rtype + sum(data)
    return b':%02X%04X%02X%s%02X\n' % (len(data), offset, rtype, data.hex().upper().encode(), (-total) & 0xFF)


def fixture(name):
    with open(os.path.join(FIXTURES, name), 'rb') as f:
        return f.read()


# --- information block: the heads of the fixtures' images and the edge cases of the format
MAGIC = b'ABabJDFW'
for name in ('objcopy-linear.expected', 'srec-segment-00.expected'):
    write('info_block', name.replace('.expected', '-head'), fixture(name)[:96])
for name, data in {
    'magic-only': MAGIC,
    'empty-block': MAGIC + b'\0',
    'model-byte': b'xy' + MAGIC + bytes([3, 2, 0x5A, 0]),
    'model-byte-zero': MAGIC + bytes([3, 7, 0, 0]),
    'model-name': MAGIC + bytes([1, 4]) + b'KB1\0',
    'name-runs-to-end': MAGIC + bytes([1, 200]) + b'KORVEL',
    'zero-length-record': MAGIC + bytes([5, 0, 1, 3]) + b'AB',
    'all-tags': MAGIC + bytes([2, 3]) + b'ab\0' + bytes([4, 5, 1, 2, 3, 4, 1, 7]) + b'KORVEL\0\0',
}.items():
    write('info_block', name, data)

# --- Intel HEX: each fixture's first records (whole lines keep their checksums), and small
# files for the address modes and their interplay
for name in ('objcopy-linear.hex', 'srec-segment-ff.hex', 'srec-segment-00.hex'):
    lines = fixture(name).splitlines(keepends=True)
    write('intel_hex', name.replace('.hex', '-head'), b''.join(lines[:12]) + hex_record(1, 0, b''))
    # The same records with the last one at the far end of the address window.
    write('intel_hex', name.replace('.hex', '-tail'), b''.join(lines[:6] + lines[-4:]))
table = bytes([2, 4, 0]) + struct.pack('<I', 0x2C0) + b'\0' + MAGIC + bytes([3, 2, 0x5A, 1, 7]) + b'KORVEL\0'
write('intel_hex', 'linear-crlf', (hex_record(4, 0, b'\x08\x00') + hex_record(0, 0, table[:16]) +
                                   hex_record(0, 16, table[16:]) + hex_record(1, 0, b'')).replace(b'\n', b'\r\n'))
write('intel_hex', 'segment-then-linear', hex_record(2, 0, b'\x10\x00') + hex_record(0, 0x1000, table) +
      hex_record(4, 0, b'\x00\x01') + hex_record(0, 0, bytes([2, 4, 0, 0, 0x20, 0, 0, 0])))
write('intel_hex', 'last-byte-of-window', hex_record(0, 0, table) + hex_record(4, 0, b'\x00\x01') +
      hex_record(0, 0xFFF0, bytes(range(16))) + hex_record(0, 0xFFF1, bytes(range(16))))
write('intel_hex', 'bad-checksum-after-eof', hex_record(0, 0, table) + hex_record(1, 0, b'') + b':0100000000FE\n')


# --- JDFW containers, as a packaging tool writes them
def jdfw(body, version=2, model=b'KORVEL', check=0xC0FFEE11, model_value=b'\x5a', extra=b''):
    v1 = version == 1

    def rec(tag, value):
        return bytes([tag, len(value)]) + value
    h = b'jfw' + bytes([version]) + rec(1, model)
    if not v1:
        h += rec(3, model_value) + extra
    h += rec(3 if v1 else 0xA1, struct.pack('<I', jamcrc(body)))
    h += rec(4 if v1 else 0xA2, struct.pack('<I', check))
    h += rec(5 if v1 else 0xA3, struct.pack('<I', len(body)))
    h += rec(6 if v1 else 0xA4, struct.pack('<I', jamcrc(h)))
    return bytes(((b << 4) | (b >> 4)) & 0xFF for b in h) + body


body = fixture('objcopy-linear.expected')[:100]
write('jdfw', 'v2', jdfw(body))
write('jdfw', 'v1', jdfw(body, version=1))
write('jdfw', 'v2-skipped-tag', jdfw(body, extra=bytes([0x10, 3, 1, 2, 3])))
write('jdfw', 'v2-model-byte-two-bytes', jdfw(body, model_value=b'\x5b\x01'))
write('jdfw', 'v1-one-byte-more', jdfw(body, version=1) + b'\0')

# --- options: argument lists, arguments separated by zero bytes
for name, args in {
    'update': ['-f', 'fw.bin', '-dv', '6c1d', '-dp', '5200', '-bv', '6c1d', '-bp', '5201'],
    'listing': ['-r', '-dv', '6c1d', '-dp', '5200'],
    'help-version': ['-v', '-h'],
    'f-takes-r': ['-f', '-r'],
    'suffixes': ['-dvx', '12', '-help', '-rr', '-D', '12', '-x'],
    'numbers': ['-dv', 'zz', '-dp', '12345', '-bv', ' -0x1', '-bp', '0x'],
    'option-last': ['-dv'],
}.items():
    write('options', name, b'\0'.join(a.encode() for a in args))


# --- a fuzzed keyboard answering as a good one: settings byte, first list, then per enumeration
# one byte and per request a control byte (1 report, shaped) and the report
def report(fields, length):
    r = bytearray(33)
    r[3] = length
    for at, value in fields.items():
        if isinstance(value, bytes):
            r[at:at + len(value)] = value
        else:
            r[at] = value
    return bytes(r)


ANSWER = 0x05           # one report, shaped as a reply
ANSWER_AND_GO = 0x0D    # the same, then the device goes away


def version_reply(model=b'KORVEL', version=b'1.00'):
    return bytes([ANSWER]) + report({10: model, 22: version}, 0x19)


def protocol_reply(version=1, options=1, switch=0):
    return bytes([ANSWER]) + report({10: version, 12: options, 13: switch}, 0x0C)


def ok_reply(status_at=9):
    return bytes([ANSWER]) + report({status_at: 0}, 0x06)


def writing(chunks):
    return ok_reply() + ok_reply() * chunks + ok_reply(10) + ok_reply()


SLOT_APP0, SLOT_APP1, SLOT_BOOT = 1, 2, 4
updates = {
    'raw-no-switch': bytes([0x00, SLOT_APP0, SLOT_APP0]) + version_reply() + protocol_reply() +
    ok_reply() + writing(3),
    'raw-switch': bytes([0x00, SLOT_APP0, SLOT_APP0]) + version_reply() + protocol_reply(switch=1) +
    bytes([ANSWER_AND_GO]) + report({}, 0x04) + bytes([SLOT_BOOT]) + version_reply(version=b'BL') +
    protocol_reply() + ok_reply() + writing(3),
    'jdfw-v2-two-devices': bytes([0x08, SLOT_APP0 | SLOT_APP1, SLOT_APP0 | SLOT_APP1]) + version_reply() +
    version_reply(model=b'MOUSE') + protocol_reply(options=3) + ok_reply() + writing(3),
    'empty-model': bytes([0x04, SLOT_APP0, SLOT_APP0]) + version_reply(model=b'') + protocol_reply(version=2) +
    ok_reply() + writing(1),
    'listing': bytes([0x01, SLOT_APP0 | SLOT_BOOT, SLOT_APP0 | SLOT_BOOT]) + version_reply() +
    version_reply(version=b'BL-1.00'),
}
for name, data in updates.items():
    write('device_replies', name, data)

# --- the flasher's output as the window's pipe carries it
progress = b''.join(b'Process: %%%d%s' % (p, b'\n' if p == 100 else b'\r') for p in range(1, 101))
for name, data in {
    'update': b'Deveice Firmware Version: 1.00\nStart updating\nWriting firmware data...\n' + progress +
    b'Verifying...\nUpdate completed\n',
    'progress-7': b'Process: %7\r',
    'progress-then-done': b'Process: %100\nVerifying...\nUpdate completed\n',
    'version-long': b'Deveice Firmware Version: V2.10.33-build-0417\n',
    'version-short-then-more': b'Deveice Firmware Version: 1.0\nDeveice Firmware Version: 2.00\n',
    'switch': b'Swithing to bootloader...\nWaiting bootloader...\nWaiting bootloader...\nBootloader Connected\n'
    b'Get bootloader protocol version...\n',
    'error': b'Error: set procotol failed\n',
}.items():
    write('pipe_chunks', name, data)
