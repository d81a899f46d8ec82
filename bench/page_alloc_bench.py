#!/usr/bin/env python3
"""Guest instructions per order-0 page allocation and free.

The page_alloc suite of the test image allocates and frees a batch of
order-0 pages between reads of the cycle counter, which under QEMU's
-icount shift=0,align=off,sleep=off counts exact guest instructions.
Reports; never fails.
"""
import re
import subprocess
import sys

run, image = sys.argv[1], sys.argv[2]
for label, extra in (("2 GiB, 4 CPUs", ["--mem", "2G", "--smp", "4"]),
                     ("512 MiB, 1 CPU", ["--mem", "512M", "--smp", "1"])):
    cmd = [run, "--image", image, "--ktest", "page_alloc", "--timeout", "120",
           "--append", "console=ttyAMA0 earlycon nokaslr", *extra,
           "--", "-icount", "shift=0,align=off,sleep=off"]
    out = subprocess.run(cmd, capture_output=True, text=True).stdout
    m = re.search(r"# instructions per order-0 page allocation: (\d+), per free: (\d+)", out)
    print(f"page_alloc_bench {label}: " +
          (f"{m.group(1)} instructions per allocation, {m.group(2)} per free" if m else "no figure"))
