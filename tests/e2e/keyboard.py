"""Starts and stops the simulated keyboard for a test."""
import os
import signal
import subprocess
import tempfile
import time


class VirtualKeyboard:
    def __init__(self, program, options, workdir):
        self.program = program
        self.options = list(options)
        self.workdir = workdir
        self.log = os.path.join(workdir, 'reports.log')
        self.image = os.path.join(workdir, 'received.bin')
        self.proc = None
        self.port = None

    def __enter__(self):
        port_file = os.path.join(self.workdir, 'port')
        self.proc = subprocess.Popen([self.program, '--port-file', port_file, '--log', self.log,
                                      '--save-image', self.image] + self.options,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 10
        while not os.path.exists(port_file):
            if self.proc.poll() is not None:
                raise RuntimeError('virtual-keyboard ended: ' + self.proc.stderr.read().decode())
            if time.monotonic() > deadline:
                raise RuntimeError('virtual-keyboard did not start')
            time.sleep(0.02)
        with open(port_file) as f:
            self.port = int(f.read().strip())
        return self

    def env(self):
        return {'ZAPLOAD_VIRTUAL_HID': f'127.0.0.1:{self.port}'}

    def stop(self):
        """Stops the keyboard; its exit status, which is 0 after a clean stop (a sanitizer's
        report at exit makes it non-zero)."""
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode if self.proc else None

    def __exit__(self, *exc):
        self.stop()

    def received(self):
        """The image the keyboard received (after stop)."""
        if not os.path.exists(self.image):
            return None
        with open(self.image, 'rb') as f:
            return f.read()

    def requests_by_path(self):
        """Every output report written, as (interface path, bytes), in order."""
        out = []
        if os.path.exists(self.log):
            with open(self.log) as f:
                for line in f:
                    parts = line.split()
                    if len(parts) == 4 and parts[1] == 'OUT':
                        out.append((parts[2], bytes.fromhex(parts[3])))
        return out

    def requests(self):
        """Every output report written, as bytes, in order."""
        return [report for _, report in self.requests_by_path()]
