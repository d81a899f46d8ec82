#!/usr/bin/env python3
"""Guest instructions from kernel entry to the "Kernel command line" line.

The start-up code starts the cycle counter at entry; start_kernel reads it
just after the command line is printed. Under QEMU's
-icount shift=0,align=off,sleep=off the cycle counter counts exact guest
instructions, so the figure is the same on every run with the same options
(KASLR is off to keep the relocation work the same). The test image's
mm_boot suite prints it. Reports; never fails.
"""
import re
import subprocess
import sys

run, image = sys.argv[1], sys.argv[2]
for label, extra in (("EL1, 2 GiB, 4 CPUs", ["--mem", "2G", "--smp", "4"]),
                     ("EL2, 6 GiB, 4 CPUs", ["--mem", "6G", "--smp", "4", "--el2"]),
                     ("EL1, 512 MiB, 1 CPU", ["--mem", "512M", "--smp", "1"])):
    cmd = [run, "--image", image, "--ktest", "mm_boot", "--timeout", "120",
           "--append", "console=ttyAMA0 earlycon nokaslr", *extra,
           "--", "-icount", "shift=0,align=off,sleep=off"]
    out = subprocess.run(cmd, capture_output=True, text=True).stdout
    m = re.search(r'# instructions from entry to "Kernel command line": (\d+)', out)
    print(f"boot_bench {label}: " + (f"{int(m.group(1))} instructions" if m else "no figure"))
