"""Builds the guest's initramfs: a newc cpio archive written directly, so that device nodes
and ownership come out right without root and the archive is the same on every build."""
import os
import re
import stat
import subprocess


class Initramfs:
    def __init__(self):
        self._entries = {}  # path in the guest -> (mode, data, rdev)

    def directory(self, path):
        parts = path.strip("/").split("/")
        for i in range(1, len(parts) + 1):
            self._entries.setdefault("/".join(parts[:i]), (stat.S_IFDIR | 0o755, b"", 0))

    def _parent(self, path):
        parent = os.path.dirname(path.strip("/"))
        if parent:
            self.directory(parent)

    def data(self, path, data, mode=0o644):
        self._parent(path)
        self._entries[path.strip("/")] = (stat.S_IFREG | mode, data, 0)

    def file(self, path, host_path, mode=None):
        with open(host_path, "rb") as f:
            data = f.read()
        if mode is None:
            mode = 0o755 if os.access(host_path, os.X_OK) else 0o644
        self.data(path, data, mode)

    def symlink(self, path, target):
        self._parent(path)
        self._entries[path.strip("/")] = (stat.S_IFLNK | 0o777, target.encode(), 0)

    def char_device(self, path, major, minor, mode=0o600):
        self._parent(path)
        self._entries[path.strip("/")] = (stat.S_IFCHR | mode, b"", os.makedev(major, minor))

    def program(self, path, host_path):
        """A dynamically linked program together with its shared libraries and loader, each at
        the path the host's dynamic linker found it."""
        self.file(path, host_path, 0o755)
        for lib in shared_libraries(host_path):
            if lib.strip("/") not in self._entries:
                self.file(lib, os.path.realpath(lib), 0o755)

    def write(self, out_path):
        out = bytearray()
        ino = 1
        for name in sorted(self._entries, key=lambda n: (n.count("/"), n)):
            mode, data, rdev = self._entries[name]
            out += _header(ino, mode, len(data), rdev, name)
            out += data
            out += b"\0" * (-len(out) % 4)
            ino += 1
        out += _header(0, 0, 0, 0, "TRAILER!!!")
        out += b"\0" * (-len(out) % 512)
        tmp = out_path + ".tmp"
        with open(tmp, "wb") as f:
            f.write(out)
        os.replace(tmp, out_path)


def _header(ino, mode, size, rdev, name):
    encoded = name.encode() + b"\0"
    fields = [ino, mode, 0, 0, 2 if stat.S_ISDIR(mode) else 1, 0, size, 0, 0,
              os.major(rdev), os.minor(rdev), len(encoded), 0]
    head = b"070701" + b"".join(b"%08X" % v for v in fields) + encoded
    return head + b"\0" * (-len(head) % 4)


def shared_libraries(host_path):
    out = subprocess.run(["ldd", host_path], capture_output=True, text=True).stdout
    libs = []
    for line in out.splitlines():
        m = re.search(r"(?:=>\s*)?(/\S+)\s+\(0x", line)
        if m:
            libs.append(m.group(1))
    return libs


def kernel_modules(release, names):
    """The module files for names (file names without .ko) and every module they depend on,
    in an order in which they can be loaded."""
    base = f"/lib/modules/{release}"
    deps = {}
    with open(f"{base}/modules.dep") as f:
        for line in f:
            mod, _, rest = line.partition(":")
            deps[mod] = rest.split()
    by_name = {os.path.basename(m)[:-3]: m for m in deps}
    order = []

    def visit(mod):
        if mod in order:
            return
        for dep in reversed(deps[mod]):
            visit(dep)
        order.append(mod)

    for name in names:
        if name not in by_name:
            raise SystemExit(f"module {name} not found under {base}")
        visit(by_name[name])
    return [f"{base}/{m}" for m in order]
