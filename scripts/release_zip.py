#!/usr/bin/env python3
"""Zips a release folder so that the same files always give the same zip bytes.

usage: release_zip.py OUTPUT.zip FOLDER

The folder goes in under its own name, its entries in byte order of their paths, each with the
time SOURCE_DATE_EPOCH (read as UTC; the zip format keeps even seconds from 1980 on), fixed
Unix attributes (directories 755, .exe files 755, others 644) and no extra fields. Whatever
the file system says of times, owners, modes or listing order is ignored.
"""
import os
import sys
import time
import zipfile

ZIP_EARLIEST = 315532800  # 1980-01-01 00:00:00 UTC, the first time a zip entry can hold
UNIX = 3


def entry(path, stamp, mode):
    info = zipfile.ZipInfo(path, date_time=stamp)
    info.create_system = UNIX
    info.external_attr = mode << 16
    if path.endswith("/"):
        info.external_attr |= 0x10  # MS-DOS directory bit
    else:
        info.compress_type = zipfile.ZIP_DEFLATED
    return info


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    target, folder = sys.argv[1], sys.argv[2].rstrip("/")
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if not epoch or not epoch.isdigit():
        sys.exit("release_zip.py: SOURCE_DATE_EPOCH must be set to the commit's date in seconds")
    stamp = time.gmtime(max(int(epoch), ZIP_EARLIEST))[:6]

    base = os.path.basename(folder)
    entries = []
    for here, dirs, files in os.walk(folder):
        rel = os.path.relpath(here, folder)
        prefix = base + "/" if rel == "." else f"{base}/{rel}/"
        entries.append((prefix, None))
        entries += [(prefix + f, os.path.join(here, f)) for f in files]
    entries.sort(key=lambda e: e[0].encode())

    with zipfile.ZipFile(target, "w") as z:
        for path, source in entries:
            if source is None:
                z.writestr(entry(path, stamp, 0o40755), b"")
                continue
            mode = 0o100755 if path.lower().endswith(".exe") else 0o100644
            with open(source, "rb") as f:
                z.writestr(entry(path, stamp, mode), f.read(), compresslevel=9)


if __name__ == "__main__":
    main()
