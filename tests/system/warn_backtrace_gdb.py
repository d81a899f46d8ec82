#!/usr/bin/env python3
"""The backtrace the kernel prints at a warning matches gdb's for the same
stop, frame for frame.

The ktest image boots stopped under QEMU's gdbstub with "nokaslr" (so the
ELF's addresses are the running ones). gdb breaks on the warning's BRK in
warn_backtrace_leaf, takes "bt", and detaches; the kernel then takes the
BRK and prints its report. The kernel's call trace (addresses, or symbols
once the image carries them) is mapped to functions through the ELF.

gdb lists inlined calls as frames of their own: they are folded into the
physical frame that holds them, named by the outermost function, which is
what a frame-record walk sees.

The one difference allowed is at the exception boundary: when the function
that raised the warning keeps no frame record (a leaf), its return address
lives only in the link register, so the kernel's walk skips its caller,
which gdb finds from the unwind tables. Then gdb's frame 1 must be the lr
of the kernel's register dump, and the kernel's trace must equal gdb's
without that frame.

usage: warn_backtrace_gdb.py QEMU_RUN KTEST_IMAGE KTEST_ELF
"""
import re
import socket
import subprocess
import sys
import threading
import time

run, image, elf = sys.argv[1:4]
LIMIT = 300  # seconds for each step on a loaded machine


def fail(msg):
    sys.exit('warn_backtrace_gdb: ' + msg)


def brk_address():
    out = subprocess.run(['llvm-objdump-19', '-d', '--disassemble-symbols=warn_backtrace_leaf', elf],
                         check=True, capture_output=True, text=True).stdout
    m = re.search(r'^([0-9a-f]{16}):\s+00 00 21 d4\s+brk\s+#0x800|^([0-9a-f]{16}):\s+d4210000\s+brk\s+#0x800',
                  out, re.M)
    if not m:
        fail('no BRK #0x800 in warn_backtrace_leaf:\n' + out)
    return int(m.group(1) or m.group(2), 16)


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def listening(port):
    """True once something listens on 127.0.0.1:port (read from /proc, so
    that no connection is made: QEMU resumes the guest when one closes)."""
    for f in ('/proc/net/tcp', '/proc/net/tcp6'):
        try:
            with open(f) as t:
                for line in t.readlines()[1:]:
                    local, state = line.split()[1], line.split()[3]
                    if state == '0A' and int(local.split(':')[1], 16) == port:
                        return True
        except FileNotFoundError:
            pass
    return False


def norm(name):
    """A function name without its parameters: "zorka::f(int)" -> "zorka::f"."""
    name = name.replace('(anonymous namespace)', '{anon}')
    return name.split('(')[0].strip()


def symbolize(addrs):
    """The physical function of each address (the outermost of its inline
    chain); return addresses are looked up at their call instruction."""
    if not addrs:
        return []
    q = '\n'.join('0x%x' % a for a in addrs)
    out = subprocess.run(['llvm-symbolizer-19', '--obj=' + elf, '--inlines', '--demangle',
                          '--output-style=LLVM'], input=q + '\n', check=True,
                         capture_output=True, text=True).stdout
    names = []
    for block in out.strip('\n').split('\n\n'):
        lines = block.splitlines()
        names.append(norm(lines[-2]))  # name/location pairs, outermost last
    return names


brk = brk_address()
port = free_port()
console = []
qemu = subprocess.Popen([run, '--image', image, '--gdb', str(port), '--timeout', str(LIMIT),
                         '--append', 'nokaslr ktest=warn_backtrace'],
                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
reader = threading.Thread(target=lambda: console.extend(qemu.stdout))
reader.start()
try:
    deadline = time.monotonic() + LIMIT
    while not listening(port):
        if qemu.poll() is not None or time.monotonic() > deadline:
            fail('QEMU never listened for gdb')
        time.sleep(0.05)
    gdb = subprocess.run(['gdb-multiarch', '-batch', '-nx', '-ex', 'set pagination off',
                          '-ex', 'set confirm off', '-ex', f'target remote 127.0.0.1:{port}',
                          '-ex', f'break *0x{brk:x}', '-ex', 'continue', '-ex', 'bt',
                          '-ex', 'detach', elf],
                         capture_output=True, text=True, timeout=LIMIT)
    rc = qemu.wait(timeout=LIMIT)
finally:
    if qemu.poll() is None:
        qemu.kill()
    reader.join()

text = ''.join(console)
print(gdb.stdout)
print(text)
if rc != 0:
    fail(f'the ktest run failed ({rc})')

# gdb: physical frames; a frame printed without an address is inlined
# into the one before, and the outermost name stands for the group.
groups = []
for m in re.finditer(r'^#(\d+)\s+(?:(0x[0-9a-f]+) in )?(.+?) \(.*$', gdb.stdout, re.M):
    num, pc, name = int(m.group(1)), m.group(2), norm(m.group(3))
    if num == 0 or pc:
        groups.append([int(pc, 16) if pc else brk, name])
    else:
        groups[-1][1] = name
if not groups or groups[0][1] != 'warn_backtrace_leaf':
    fail('gdb did not stop in warn_backtrace_leaf')
gdb_names = [g[1] for g in groups]

# The kernel: the report of this warning, its lr and its call trace.
prefix = r'^(?:\[[^]]*\]\[[^]]*\] )?'
m = re.search(prefix + r'WARNING: CPU: \d+ PID: \d+ at \S*warn_backtrace\.cpp:\d+ .*?$(.*?)^'
              + prefix + r'---\[ end trace', text, re.M | re.S)
if not m:
    fail('no warning report from warn_backtrace.cpp')
report = m.group(1)
lr = re.search(prefix + r'lr : (0x[0-9a-f]+|\S+)', report, re.M)
trace = re.search(prefix + r'Call trace:\s*$(.*)', report, re.M | re.S)
if not trace:
    fail('no call trace in the report')
entries = []
for line in trace.group(1).splitlines():
    e = re.sub(prefix, '', line).strip()
    if e:
        entries.append(e)
addrs, names = [], []
for i, e in enumerate(entries):
    if e.startswith('0x'):
        a = int(e.split()[0], 16)
        addrs.append((i, a if i == 0 else a - 4))
        names.append(None)
    else:
        names.append(norm(e.split('+')[0]))
for (i, _), n in zip(addrs, symbolize([a for _, a in addrs])):
    names[i] = n

print('gdb:   ', gdb_names)
print('kernel:', names)
if names == gdb_names:
    sys.exit(0)
if len(gdb_names) > 1 and names == gdb_names[:1] + gdb_names[2:]:
    # The boundary case: frame 1 must be the one the link register held.
    if lr and lr.group(1).startswith('0x') and int(lr.group(1), 16) == groups[1][0]:
        print('frame 1 (%s) held only in lr, as documented' % gdb_names[1])
        sys.exit(0)
    fail('the kernel skipped gdb frame 1, but it is not the lr of the report')
fail('the backtraces differ')
