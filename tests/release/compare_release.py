#!/usr/bin/env python3
"""Compares two release output folders byte for byte.

usage: compare_release.py FIRST SECOND EPOCH

Names every file that only one of them holds and, for files in both whose bytes differ, the
first offset at which they do. Then checks that every entry of each zip carries the time EPOCH
(seconds, UTC; zip times hold even seconds), so that a release dated by the clock is caught
even when both builds fell in the same two seconds. Exits 1 on any difference.
"""
import os
import sys
import time
import zipfile


def files(top):
    found = {}
    for here, _, names in os.walk(top):
        for n in names:
            path = os.path.join(here, n)
            found[os.path.relpath(path, top)] = path
    return found


def first_difference(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        offset = 0
        while True:
            ca, cb = fa.read(1 << 16), fb.read(1 << 16)
            if ca != cb:
                n = min(len(ca), len(cb))
                i = next((i for i in range(n) if ca[i] != cb[i]), n)
                return offset + i
            if not ca:
                return None
            offset += len(ca)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    first, second, epoch = sys.argv[1], sys.argv[2], int(sys.argv[3])
    a, b = files(first), files(second)
    faults = []
    for rel in sorted(a.keys() - b.keys()):
        faults.append(f"{rel}: only in {first}")
    for rel in sorted(b.keys() - a.keys()):
        faults.append(f"{rel}: only in {second}")
    for rel in sorted(a.keys() & b.keys()):
        at = first_difference(a[rel], b[rel])
        if at is not None:
            sizes = f"{os.path.getsize(a[rel])} and {os.path.getsize(b[rel])} bytes"
            faults.append(f"{rel}: differs first at offset {at} (0x{at:x}); {sizes}")

    want = time.gmtime(epoch)[:6]
    want = want[:5] + (want[5] & ~1,)
    for path in sorted(p for p in list(a.values()) + list(b.values()) if p.endswith(".zip")):
        with zipfile.ZipFile(path) as z:
            for info in z.infolist():
                if info.date_time != want:
                    faults.append(f"{path}: {info.filename} dated {info.date_time}, not {want}")

    for f in faults:
        print(f"release differs: {f}")
    if faults:
        sys.exit(1)
    print(f"release: {len(a)} files identical: {', '.join(sorted(a))}")


if __name__ == "__main__":
    main()
