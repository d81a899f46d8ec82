#!/usr/bin/env python3
"""Boots twice with fresh seeds and once with "nokaslr": the randomised boots
land at different 2 MiB-aligned addresses inside the randomisation window,
the "nokaslr" boot at the link address, and each reports its decision."""
import re
import subprocess
import sys
import tempfile

run, image, initrd = sys.argv[1:4]
LINK = 0xffffffc008000000


def boot(extra, expect):
    with tempfile.NamedTemporaryFile('r') as log:
        r = subprocess.run([run, '--image', image, '--initrd', initrd, '--log', log.name,
                            '--timeout', '60', '--expect', expect,
                            '--expect', '^reboot: Power down'] + extra)
        if r.returncode:
            sys.exit(f'boot {extra} failed ({r.returncode})')
        # The line is at debug level ("debug" shows it), after the log prefix.
        m = re.search(r'^(?:\[[^]]*\]\[[^]]*\] )?kaslr: image at 0x([0-9a-f]{16}), offset 0x([0-9a-f]+)',
                      log.read(), re.M)
        if not m:
            sys.exit('no image address line')
        return int(m.group(1), 16), int(m.group(2), 16)


failed = 0
a = boot(['--append', 'debug'], '^KASLR enabled')
b = boot(['--smp', '1', '--append', 'debug'], '^KASLR enabled')
for addr, off in (a, b):
    if addr != LINK + off or off % (2 << 20) or not (1 << 36) <= off < (3 << 36) - (2 << 20) + 1:
        print(f'not ok: image at {addr:#x}, offset {off:#x}')
        failed += 1
if a[0] == b[0]:
    print(f'not ok: two seeds, one address {a[0]:#x}')
    failed += 1
c = boot(['--append', 'nokaslr debug'], '^KASLR disabled on command line')
if c != (LINK, 0):
    print(f'not ok: nokaslr boot at {c[0]:#x}')
    failed += 1
print(f'{4 - failed} passed, {failed} failed')
sys.exit(1 if failed else 0)
