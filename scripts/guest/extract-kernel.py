#!/usr/bin/env python3
"""Writes the uncompressed kernel (an ELF image) held inside a compressed bzImage.

Booting the ELF image directly saves the several seconds that the kernel's own
decompressor takes under software emulation; QEMU loads it through its PVH entry note.
"""
import bz2
import gzip
import lzma
import os
import sys
import zlib

# The compression formats Debian's kernels have used, by their stream magic.
_MAGICS = (
    (b"\xfd7zXZ\x00", "xz"),
    (b"\x28\xb5\x2f\xfd", "zstd"),
    (b"\x1f\x8b\x08", "gzip"),
    (b"\x5d\x00\x00", "lzma"),
    (b"BZh", "bzip2"),
)


def _decompress(kind, data):
    if kind == "xz":
        return lzma.LZMADecompressor(format=lzma.FORMAT_XZ).decompress(data)
    if kind == "lzma":
        return lzma.LZMADecompressor(format=lzma.FORMAT_ALONE).decompress(data)
    if kind == "gzip":
        # The compressed stream is followed by other bytes, which gzip.decompress rejects.
        return zlib.decompressobj(16 + zlib.MAX_WBITS).decompress(data)
    if kind == "bzip2":
        return bz2.BZ2Decompressor().decompress(data)
    raise ValueError(f"{kind} streams need a decompressor this script does not have")


def extract(image):
    tried = []
    for magic, kind in _MAGICS:
        start = image.find(magic)
        while start >= 0:
            try:
                out = _decompress(kind, image[start:])
            except (lzma.LZMAError, zlib.error, OSError, EOFError, ValueError) as err:
                tried.append(f"{kind} at {start}: {err}")
                out = b""
            if out.startswith(b"\x7fELF"):
                return out
            start = image.find(magic, start + 1)
    raise SystemExit("no compressed ELF kernel found in the image" +
                     ("".join("\n  " + t for t in tried[:5])))


def main():
    if len(sys.argv) != 3:
        raise SystemExit("usage: extract-kernel.py <vmlinuz> <output vmlinux>")
    with open(sys.argv[1], "rb") as f:
        image = f.read()
    kernel = extract(image)
    with open(sys.argv[2] + ".tmp", "wb") as f:
        f.write(kernel)
    os.replace(sys.argv[2] + ".tmp", sys.argv[2])


if __name__ == "__main__":
    main()
