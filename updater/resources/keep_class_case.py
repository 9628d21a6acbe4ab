#!/usr/bin/env python3
"""windres stores a control class given by name in upper case; the dialog template names the
progress bar's class as the system registers it. Rewrites the name in a compiled .res file.

usage: keep_class_case.py FILE.res
"""
import sys

WRITTEN = "msctls_progress32"


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    path = sys.argv[1]
    with open(path, "rb") as f:
        data = f.read()
    upper = WRITTEN.upper().encode("utf-16-le") + b"\0\0"
    if upper not in data:
        sys.exit(f"{path}: no {WRITTEN.upper()} class to rewrite")
    data = data.replace(upper, WRITTEN.encode("utf-16-le") + b"\0\0")
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
