"""The benchmarks: figures, not pass or fail. Run through scripts/bench.sh, which builds what is
needed first; docs/benchmarks.md keeps the figures of a run with the machine it ran on.

  1. An update of a 128 KiB image against the simulated keyboard answering each report 1 ms
     late, beside its floor of 8192 such waits (one per 16-byte chunk).
  2. Host time per exchange against a keyboard that answers at once: over the virtual bus
     (processes, sockets, both programs), and in process (the flasher's own code alone).
  3. Loading a 128 KiB Intel HEX file, beside GNU objcopy and srec_cat converting the same file to
     binary: whole processes timed in the same run, then the same with a file of one record to
     take off what starting a process costs, and callgrind's instruction counts.
  4. Peak memory of the flasher flashing that image: resident set (the kernel's maximum RSS)
     and the heap's peak (valgrind massif).
"""
import argparse
import os
import platform
import re
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

parser = argparse.ArgumentParser()
parser.add_argument('--flasher', required=True, help='zapload4-virtual')
parser.add_argument('--keyboard', required=True, help='virtual-keyboard')
parser.add_argument('--driver-bench', required=True, help='driver_bench')
parser.add_argument('--shipped', help='zapload4 on the platform\'s HID access, for its memory without a device')
parser.add_argument('--runs', type=int, default=3, help='runs of each timed update')
parser.add_argument('--load-runs', type=int, default=15, help='runs of each timed conversion')
parser.add_argument('--no-valgrind', action='store_true')
opts = parser.parse_args()

IMAGE_SIZE = 128 * 1024
CHUNKS = IMAGE_SIZE // 16
# GetVersion, GetProtocol, SetProtocol, StartUpdate, the chunks, VerifyImage, FinishUpdate.
EXCHANGES = CHUNKS + 6
IDS = ['-dv', '6c1d', '-dp', '5200']


def out(line=''):
    print(line, flush=True)


def first_line(cmd):
    try:
        return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True).stdout.splitlines()[0].strip()
    except (OSError, IndexError):
        return '?'


def machine():
    lscpu = subprocess.run(['lscpu'], stdout=subprocess.PIPE, text=True).stdout
    fields = dict(re.findall(r'^([^:]+):\s*(.*)$', lscpu, re.M))
    mem_kb = int(re.search(r'MemTotal:\s+(\d+)', open('/proc/meminfo').read()).group(1))
    out('## Machine')
    out()
    out(f'- CPU: {fields.get("Model name", "?")}, {fields.get("Architecture", "?")}, '
        f'{fields.get("Thread(s) per core", "?")} thread(s) per core, hypervisor {fields.get("Hypervisor vendor", "none")}')
    out(f'- nproc: {os.cpu_count()} ({len(os.sched_getaffinity(0))} usable); memory: {mem_kb / 1024 / 1024:.1f} GiB')
    out(f'- system: {platform.system()} {platform.release()}; load average at start: '
        f'{" ".join("%.2f" % x for x in os.getloadavg())}')
    out(f'- tools: {first_line(["objcopy", "--version"])}; {first_line(["srec_cat", "-version"])}; '
        f'{first_line(["valgrind", "--version"])}')
    out()


def make_files(tmp):
    """A 128 KiB image that starts with its section table (NVM type 0x2000, so the HEX reader
    makes its second pass) and names the keyboard's model, as a raw file, as Intel HEX written
    by objcopy, and a HEX file of one record for the cost of a bare process."""
    table = bytes([2, 4, 0]) + struct.pack('<I', 0x2000) + b'\0'
    name = b'KORVEL'
    info = b'ABabJDFW' + bytes([3, 2, 0x5A, 1, len(name) + 1]) + name + b'\0'
    head = table + info
    state = 0x12345678
    body = bytearray()
    while len(head) + len(body) < IMAGE_SIZE:
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        body += struct.pack('<I', state)
    image = (head + bytes(body))[:IMAGE_SIZE]
    files = {'image': image}
    # The same image for a memory type whose gaps are 0x00: the reader needs one pass only.
    one_pass = bytes([2, 4, 0]) + struct.pack('<I', 0x2C0) + image[len(table) - 1:]
    for key, name, data in (('bin', 'fw.bin', image), ('tiny_bin', 'tiny.bin', head),
                            ('one_pass_bin', 'one-pass.bin', one_pass)):
        files[key] = os.path.join(tmp, name)
        with open(files[key], 'wb') as f:
            f.write(data)
    for key, source in (('hex', 'bin'), ('tiny_hex', 'tiny_bin'), ('one_pass_hex', 'one_pass_bin')):
        files[key] = files[source][:-3] + 'hex'
        subprocess.run(['objcopy', '-I', 'binary', '-O', 'ihex', files[source], files[key]], check=True)
    return files


def run_measured(cmd, env=None):
    """Wall seconds, CPU seconds (user + system), exit status, stderr."""
    started = time.perf_counter()
    p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    err = p.stderr.read()
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - started
    p.returncode = os.waitstatus_to_exitcode(status)
    return wall, usage.ru_utime + usage.ru_stime, p.returncode, err


class Keyboard:
    """virtual-keyboard on a free port; its own CPU time is read when it stops."""

    def __init__(self, options, tmp):
        port_file = os.path.join(tmp, 'port')
        if os.path.exists(port_file):
            os.remove(port_file)
        self.p = subprocess.Popen([opts.keyboard, '--port-file', port_file] + options,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not os.path.exists(port_file):
            if time.monotonic() > deadline or self.p.poll() is not None:
                raise RuntimeError('virtual-keyboard did not start')
            time.sleep(0.01)
        self.env = dict(os.environ, ZAPLOAD_VIRTUAL_HID='127.0.0.1:' + open(port_file).read().strip())

    def stop(self):
        self.p.send_signal(signal.SIGTERM)
        _, _, usage = os.wait4(self.p.pid, 0)
        return usage.ru_utime + usage.ru_stime


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def timed_updates(files, late_ms, tmp):
    """The run of median wall time among whole updates: wall, CPU of flasher and keyboard."""
    runs = []
    for _ in range(opts.runs):
        kb = Keyboard(['--late-ms', str(late_ms)] if late_ms else [], tmp)
        wall, cpu, status, err = run_measured([opts.flasher, '-f', files['bin']] + IDS, kb.env)
        kb_cpu = kb.stop()
        if status != 0 or not err.endswith(b'Update completed\n'):
            raise RuntimeError('update failed: %r' % err[-200:])
        runs.append((wall, cpu, kb_cpu))
    runs.sort()
    return runs[len(runs) // 2]


def driver_bench(*args):
    text = subprocess.run([opts.driver_bench] + [str(a) for a in args], check=True,
                          stdout=subprocess.PIPE, text=True).stdout
    return {k: float(v) for k, v, _ in (line.split() for line in text.splitlines())}


def updates(files, tmp):
    out('## 1. Update of a 128 KiB image, keyboard answering each report 1 ms late')
    out()
    late = timed_updates(files, 1, tmp)
    instant = timed_updates(files, 0, tmp)
    floor = CHUNKS * 0.001
    per_late = late[0] / EXCHANGES * 1e3
    per_instant = instant[0] / EXCHANGES * 1e3
    out(f'| figure | value |')
    out(f'|---|---|')
    out(f'| exchanges in the update | {EXCHANGES} ({CHUNKS} WriteData, 6 others) |')
    out(f'| floor: {CHUNKS} waits of 1 ms | {floor:.3f} s |')
    out(f'| update, replies 1 ms late (median of {opts.runs}) | {late[0]:.3f} s |')
    out(f'| ratio to the floor | **{late[0] / floor:.2f}** |')
    out(f'| per exchange, replies 1 ms late | {per_late:.3f} ms |')
    out(f'| update, replies at once (median of {opts.runs}) | {instant[0]:.3f} s |')
    out(f'| per exchange, replies at once | {per_instant * 1e3:.1f} us |')
    out(f'| flasher CPU, 1 ms late / at once | {late[1]:.3f} s / {instant[1]:.3f} s |')
    out(f'| keyboard CPU, 1 ms late / at once | {late[2]:.3f} s / {instant[2]:.3f} s |')
    out()
    overshoot = per_late - per_instant - 1.0
    out('Where the time of one exchange goes, replies 1 ms late:')
    out()
    out(f'- the 1 ms the keyboard is told to wait: 1.000 ms')
    out(f'- the round trip with no wait (discard, write, read over loopback TCP, the keyboard\'s parsing '
        f'and reply, both programs\' scheduling): {per_instant:.3f} ms, of which the flasher\'s CPU '
        f'{instant[1] / EXCHANGES * 1e3:.3f} ms and the keyboard\'s {instant[2] / EXCHANGES * 1e3:.3f} ms')
    out(f'- what the keyboard\'s wait overshoots 1 ms by (its timer: a poll() timeout in whole '
        f'milliseconds from a millisecond clock, plus the kernel\'s wake-up): {overshoot:.3f} ms')
    out()
    return late, instant


def host_time(files, instant):
    out('## 2. Host time per exchange, keyboard answering at once')
    out()
    inproc = driver_bench('update', files['bin'], 21)
    out(f'| figure | per exchange |')
    out(f'|---|---|')
    out(f'| over the virtual bus, wall (flasher and keyboard processes, loopback TCP) | {instant[0] / EXCHANGES * 1e6:.1f} us |')
    out(f'| over the virtual bus, the flasher\'s CPU (user + system) | {instant[1] / EXCHANGES * 1e6:.1f} us |')
    out(f'| in process, the flasher\'s own code (frames, report copies, update driver; median of 21 updates less their loads) | {inproc["host_per_exchange"]:.0f} ns |')
    out()


def callgrind(cmd, env=None):
    if opts.no_valgrind:
        return None
    p = subprocess.run(['valgrind', '--tool=callgrind', '--callgrind-out-file=/dev/null'] + cmd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=env)
    m = re.search(r'Collected : (\d+)', p.stderr)
    return int(m.group(1)) if m else None


def conversions(files, tmp):
    out('## 3. Loading a 128 KiB Intel HEX file, beside objcopy and srec_cat')
    out()
    hex_size = os.path.getsize(files['hex'])
    no_bus = {k: v for k, v in os.environ.items() if k != 'ZAPLOAD_VIRTUAL_HID'}
    tools = {
        # With no bus the flasher loads the file, finds no device and ends: the load is its work.
        'zapload4': lambda src, dst: [opts.flasher, '-f', src] + IDS,
        'objcopy': lambda src, dst: ['objcopy', '-I', 'ihex', '-O', 'binary', src, dst],
        'srec_cat': lambda src, dst: ['srec_cat', src, '-intel', '-o', dst, '-binary'],
    }
    # All three must agree with the image.
    dump = os.path.join(tmp, 'zapload.bin')
    driver_bench('load', files['hex'], 1, dump)
    for name, make in tools.items():
        dst = os.path.join(tmp, name + '.bin')
        if name != 'zapload4':
            subprocess.run(make(files['hex'], dst), check=True, env=no_bus)
        got = open(dump if name == 'zapload4' else dst, 'rb').read()
        if got != files['image']:
            raise RuntimeError(f'{name} does not give back the image ({len(got)} bytes)')
    times, counts = {}, {}
    for name, make in tools.items():
        for size in ('hex', 'tiny_hex'):
            dst = os.path.join(tmp, f'{name}-{size}.bin')
            walls = []
            # Interleaving would be fairer still; the machine is shared, so take medians.
            for _ in range(opts.load_runs):
                wall, _, status, err = run_measured(make(files[size], dst), no_bus)
                if name == 'zapload4' and err != b'No specified VID/PID HID device detected!':
                    raise RuntimeError('zapload4 did not load %s: %r' % (size, err[-200:]))
                walls.append(wall)
            times[(name, size)] = median(walls)
            counts[(name, size)] = callgrind(make(files[size], dst), no_bus)
    inproc = driver_bench('load', files['hex'], 20)
    one_pass = driver_bench('load', files['one_pass_hex'], 20)
    out(f'The file: {hex_size} bytes of Intel HEX written by objcopy (16-byte data records, one '
        f'extended linear address record), {IMAGE_SIZE} bytes of image, NVM type 0x2000, so '
        f'the flasher reads it twice (once to find the type, once with 0xFF fill). All three '
        f'give back the same image. Wall times are medians of {opts.load_runs} runs of the whole '
        f'process; "net" takes off the same program on a file of one record.')
    out()
    out('| program | wall | net wall | ratio zapload4 / it (wall, net) | instructions | net instructions | ratio (net instructions) |')
    out('|---|---|---|---|---|---|---|')
    z = times[('zapload4', 'hex')]
    zn = z - times[('zapload4', 'tiny_hex')]
    zc = counts[('zapload4', 'hex')]
    zcn = zc - counts[('zapload4', 'tiny_hex')] if zc else None
    for name in tools:
        t = times[(name, 'hex')]
        tn = t - times[(name, 'tiny_hex')]
        c = counts[(name, 'hex')]
        cn = c - counts[(name, 'tiny_hex')] if c else None
        ratio = f'{z / t:.2f}, {zn / tn:.2f}' if name != 'zapload4' else '1'
        cratio = f'{zcn / cn:.2f}' if (cn and zcn and name != 'zapload4') else ('1' if cn else '-')
        def count(n):
            return f'{n:,}' if n else '-'
        out(f'| {name} | {t * 1e3:.2f} ms | {tn * 1e3:.2f} ms | {ratio} | {count(c)} | {count(cn)} | {cratio} |')
    out()
    out(f'In process (driver_bench, median of 20, no process start): loading the file takes '
        f'{inproc["load"]:.2f} ms; the same image as NVM type 0x2C0, read in one pass, '
        f'{one_pass["load"]:.2f} ms.')
    out()


def peak_memory(files, tmp):
    out('## 4. Peak memory of the flasher flashing the image')
    out()
    out('| image file | peak resident set (kernel maxrss) | peak heap (massif) |')
    out('|---|---|---|')
    for key in ('hex', 'bin'):
        # GNU time reports the program's own peak: a child of this script would carry the
        # resident set of the Python process it was forked from until its exec.
        kb = Keyboard([], tmp)
        report = os.path.join(tmp, 'time.out')
        p = subprocess.run(['/usr/bin/time', '-f', '%M', '-o', report, opts.flasher, '-f', files[key]] + IDS,
                           env=kb.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        kb.stop()
        if p.returncode != 0 or not p.stderr.endswith(b'Update completed\n'):
            raise RuntimeError('update failed: %r' % p.stderr[-200:])
        rss = int(open(report).read().split()[-1])
        heap = '-'
        if not opts.no_valgrind:
            kb = Keyboard([], tmp)
            massif = os.path.join(tmp, 'massif.out')
            subprocess.run(['valgrind', '--tool=massif', '--massif-out-file=' + massif, opts.flasher,
                            '-f', files[key]] + IDS, env=kb.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            kb.stop()
            text = open(massif).read()
            peaks = [int(a) + int(b) for a, b in re.findall(r'mem_heap_B=(\d+)\nmem_heap_extra_B=(\d+)', text)]
            heap = f'{max(peaks) / 1024:.0f} KiB' if peaks else '?'
        out(f'| {os.path.basename(files[key])} ({os.path.getsize(files[key])} bytes) | {rss} KiB | {heap} |')
    out()
    if opts.shipped:
        # No HID device here: the shipped flasher loads the image, enumerates and stops.
        report = os.path.join(tmp, 'time.out')
        p = subprocess.run(['/usr/bin/time', '-f', '%M', '-o', report, opts.shipped, '-f', files['hex']] + IDS,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        rss = int(open(report).read().split()[-1])
        out(f'The shipped zapload4 (hidapi on hidraw) cannot flash here, for want of a HID device; loading '
            f'fw.hex and finding no device, it peaks at {rss} KiB resident.')
        out()


def main():
    out('# Benchmark figures')
    out()
    machine()
    with tempfile.TemporaryDirectory() as tmp:
        files = make_files(tmp)
        late, instant = updates(files, tmp)
        host_time(files, instant)
        conversions(files, tmp)
        peak_memory(files, tmp)


main()
