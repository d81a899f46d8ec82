#!/usr/bin/env python3
"""Boots with an initrd and checks the device tree the runner prepared: the
kernel's initrd properties match QEMU's, and the seeds differ per boot."""
import os
import subprocess
import sys
import tempfile

run, image, initrd = sys.argv[1:4]


def get(dtb, prop):
    r = subprocess.run(['fdtget', '-t', 'x', dtb, '/chosen', prop], capture_output=True, text=True)
    if r.returncode:
        sys.exit(f'missing /chosen/{prop}: {r.stderr.strip()}')
    return r.stdout.split()


def to_int(cells):
    v = 0
    for c in cells:
        v = (v << 32) | int(c, 16)
    return v


with tempfile.TemporaryDirectory() as d:
    dtbs = [os.path.join(d, f'{i}.dtb') for i in range(2)]
    for dtb in dtbs:
        r = subprocess.run([run, '--image', image, '--initrd', initrd, '--keep-dtb', dtb,
                            '--timeout', '60', '--expect', '^reboot: Power down'])
        if r.returncode:
            sys.exit(f'boot failed ({r.returncode})')
    start, end = to_int(get(dtbs[0], 'zorka,initrd-start')), to_int(get(dtbs[0], 'zorka,initrd-end'))
    # The loader's own properties carry its vendor prefix.
    props = subprocess.run(['fdtget', '-p', dtbs[0], '/chosen'], capture_output=True, text=True).stdout.split()
    vendor = [p[:-len('initrd-start')] for p in props
              if p.endswith(',initrd-start') and not p.startswith('zorka,')]
    if len(vendor) != 1:
        sys.exit(f'expected one loader initrd property, found {props}')
    if start != to_int(get(dtbs[0], vendor[0] + 'initrd-start')) or \
       end != to_int(get(dtbs[0], vendor[0] + 'initrd-end')):
        sys.exit('zorka,initrd-* differ from the loader\'s')
    if end - start != os.path.getsize(initrd):
        sys.exit(f'initrd size {end - start} != {os.path.getsize(initrd)}')
    if get(dtbs[0], 'kaslr-seed') == get(dtbs[1], 'kaslr-seed') or \
       get(dtbs[0], 'rng-seed') == get(dtbs[1], 'rng-seed'):
        sys.exit('seeds were not renewed per boot')
    print('1 passed, 0 failed')
