"""A man in the middle of the virtual HID bus that aims one fault at one exchange.

The simulated keyboard's own fault options select replies by command byte or by request
number, counted over the device's life. Some exchanges cannot be singled out that way: the
bootloader's GetVersion and GetProtocol come after the application's, and a late reply to
every WriteData would make each chunk's acknowledgement race the next one's time-out. This
relay stands between the flasher and virtual-keyboard, speaks the bus's documented line
protocol on both sides, passes everything through, and plays the fault on the exchange it is
told: the Nth request with a given command to a given interface.

Faults:
  late        the replies to that one request leave late (LATE_MS unless told otherwise)
  no-marker   replies from that request on, to that command on that interface, carry 0x00
              in byte 6 instead of the marker
  wrong-echo  the same, echoing command + 1 in byte 8
  vanish      the device goes away when the request arrives, without answering: its
              interfaces leave the list, probes say NO, opens fail, open connections close

Every request still reaches the keyboard, so its report log shows all that the flasher sent.
"""
import socket
import threading

LATE_MS = 1500


class Fault:
    def __init__(self, kind, path, command, occurrence, gone_paths=(), late_ms=LATE_MS):
        self.kind = kind
        self.path = path
        self.command = command
        self.occurrence = occurrence
        self.gone_paths = set(gone_paths)   # the device's interfaces, for vanish
        self.late_ms = late_ms


def _read_line(sock, buffer):
    """One line without its end, or None at the end of the stream."""
    while b'\n' not in buffer:
        data = sock.recv(4096)
        if not data:
            return None
        buffer.extend(data)
    line, _, rest = bytes(buffer).partition(b'\n')
    buffer[:] = rest
    return line.rstrip(b'\r')


class FaultProxy:
    def __init__(self, upstream_port, fault):
        self.upstream = ('127.0.0.1', upstream_port)
        self.fault = fault
        self.lock = threading.Lock()
        self.counts = {}          # (path, command) -> requests seen
        self.gone = False
        self.open_connections = []
        self.timers = []
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(('127.0.0.1', 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        self.stopping = False
        self.thread = threading.Thread(target=self._accept, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def env(self):
        return {'ZAPLOAD_VIRTUAL_HID': f'127.0.0.1:{self.port}'}

    def stop(self):
        self.stopping = True
        try:
            self.listener.close()
        except OSError:
            pass
        with self.lock:
            for t in self.timers:
                t.cancel()
            for _, client, upstream in self.open_connections:
                self._close_quietly(client)
                self._close_quietly(upstream)

    @staticmethod
    def _close_quietly(sock):
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        try:
            sock.close()
        except OSError:
            pass

    def _accept(self):
        while not self.stopping:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    def _hidden(self, path):
        return self.gone and path in self.fault.gone_paths

    def _serve(self, client):
        buffer = bytearray()
        try:
            opening = _read_line(client, buffer)
            if opening is None:
                client.close()
                return
            words = opening.decode('ascii', 'replace').split()
            kind = words[0] if words else ''
            path = words[1] if len(words) > 1 else ''
            if kind in ('PROBE', 'OPEN') and self._hidden(path):
                client.sendall(b'NO\n' if kind == 'PROBE' else b'ERR\n')
                client.close()
                return
            upstream = socket.create_connection(self.upstream)
            upstream.sendall(opening + b'\n')
            if kind == 'LIST':
                self._relay_list(client, upstream)
            elif kind == 'OPEN':
                self._relay_open(client, upstream, buffer, path)
            else:
                self._relay_raw(client, upstream, buffer)
        except OSError:
            self._close_quietly(client)

    def _relay_list(self, client, upstream):
        up = bytearray()
        out = b''
        while True:
            line = _read_line(upstream, up)
            if line is None:
                break
            words = line.split()
            if words[:1] == [b'DEV'] and self._hidden(words[1].decode()):
                continue
            out += line + b'\n'
            if line == b'END':
                break
        upstream.close()
        client.sendall(out)
        client.shutdown(socket.SHUT_WR)
        client.close()

    def _relay_raw(self, client, upstream, buffer):
        if buffer:
            upstream.sendall(bytes(buffer))

        def pump(src, dst):
            try:
                while True:
                    data = src.recv(4096)
                    if not data:
                        break
                    dst.sendall(data)
            except OSError:
                pass
            self._close_quietly(dst)
        threading.Thread(target=pump, args=(upstream, client), daemon=True).start()
        pump(client, upstream)

    def _relay_open(self, client, upstream, buffer, path):
        up = bytearray()
        answer = _read_line(upstream, up)
        if answer != b'OK':
            client.sendall((answer or b'ERR') + b'\n')
            self._close_quietly(client)
            upstream.close()
            return
        client.sendall(b'OK\n')
        send_lock = threading.Lock()
        # What the replies to the request in flight on this connection get done to.
        state = {'action': None, 'command': None}
        with self.lock:
            self.open_connections.append((path, client, upstream))

        def to_client(line):
            with send_lock:
                try:
                    client.sendall(line + b'\n')
                except OSError:
                    pass

        def replies():
            try:
                while True:
                    line = _read_line(upstream, up)
                    if line is None:
                        break
                    action = state['action']
                    if self._hidden(path):
                        continue
                    if line.startswith(b'IN ') and action in ('no-marker', 'wrong-echo'):
                        report = bytearray(bytes.fromhex(line[3:].decode()))
                        if state.get('first', True):
                            if action == 'no-marker':
                                report[6] = 0x00
                            else:
                                report[8] = (state['command'] + 1) & 0xFF
                            state['first'] = False
                        line = b'IN ' + report.hex().upper().encode()
                    if action == 'late':
                        timer = threading.Timer(self.fault.late_ms / 1000.0, to_client, args=(line,))
                        with self.lock:
                            self.timers.append(timer)
                        timer.start()
                        continue
                    to_client(line)
            except OSError:
                pass
            self._close_quietly(client)

        threading.Thread(target=replies, daemon=True).start()
        try:
            pending = bytes(buffer)
            buffer.clear()
            cbuf = bytearray(pending)
            while True:
                line = _read_line(client, cbuf)
                if line is None:
                    break
                action = None
                if line.startswith(b'OUT '):
                    action = self._on_request(path, bytes.fromhex(line[4:].decode()))
                    state['action'] = action
                    state['command'] = bytes.fromhex(line[4:].decode())[6]
                    state['first'] = True
                if action == 'vanish':
                    # Gone before the request lands, so that no reply slips through.
                    with self.lock:
                        self.gone = True
                    upstream.sendall(line + b'\n')
                    self._vanish()
                    break
                upstream.sendall(line + b'\n')
        except (OSError, ValueError):
            pass
        self._close_quietly(upstream)
        self._close_quietly(client)

    def _on_request(self, path, frame):
        """The fault, if any, that the replies to this request get."""
        f = self.fault
        command = frame[6]
        with self.lock:
            key = (path, command)
            self.counts[key] = self.counts.get(key, 0) + 1
            n = self.counts[key]
        if path != f.path or command != f.command:
            return None
        if f.kind == 'late':
            return 'late' if n == f.occurrence else None
        if f.kind in ('no-marker', 'wrong-echo'):
            return f.kind if n >= f.occurrence else None
        if f.kind == 'vanish':
            return 'vanish' if n == f.occurrence else None
        return None

    def _vanish(self):
        # Every connection to the device closes, as its handles do when it is unplugged.
        with self.lock:
            self.gone = True
            connections = [c for c in self.open_connections if c[0] in self.fault.gone_paths]
        for _, client, upstream in connections:
            self._close_quietly(client)
            self._close_quietly(upstream)
