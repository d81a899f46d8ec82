#!/usr/bin/env python3
"""Guest instructions per kmalloc/kfree pair, from the slab suite.

Under QEMU's -icount shift=0,align=off,sleep=off the cycle counter counts
exact guest instructions; the slab suite times warm pairs of a few sizes
and the size mix of bench/slab_bench.cpp and prints the figures. KASLR is
off to keep runs identical. Reports; never fails.
"""
import re
import subprocess
import sys

run, image = sys.argv[1], sys.argv[2]
cmd = [run, "--image", image, "--ktest", "slab", "--timeout", "200", "--smp", "4",
       "--append", "console=ttyAMA0 earlycon nokaslr",
       "--", "-icount", "shift=0,align=off,sleep=off"]
out = subprocess.run(cmd, capture_output=True, text=True).stdout
found = re.findall(r"# instructions per kmalloc/kfree pair \(([^)]*)\): (\d+)", out)
if not found:
    print("slab_bench: no figure")
for what, n in found:
    print(f"slab_bench kmalloc/kfree pair, {what}: {n} instructions")
