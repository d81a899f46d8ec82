#!/usr/bin/env python3
"""Guest instructions from the tick interrupt's entry to its return.

The time suite takes one pending tick (high-resolution mode, nothing else
due) between two reads of the cycle counter, which counts exact guest
instructions under QEMU's -icount shift=0,align=off,sleep=off, and prints
the difference less the same stretch without an interrupt. Reports; never
fails.
"""
import re
import subprocess
import sys

run, image = sys.argv[1], sys.argv[2]
cmd = [run, "--image", image, "--ktest", "time", "--timeout", "300",
       "--append", "console=ttyAMA0 earlycon nokaslr", "--smp", "1",
       "--", "-icount", "shift=0,align=off,sleep=off"]
out = subprocess.run(cmd, capture_output=True, text=True).stdout
m = re.search(r"# instructions from the tick interrupt's entry to its return: (\d+)", out)
print("tick_bench: " + (f"{int(m.group(1))} instructions" if m else "no figure"))
