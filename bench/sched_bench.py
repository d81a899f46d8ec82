#!/usr/bin/env python3
"""Guest instructions per context switch between two kernel threads and per
wake-up of a sleeping thread.

The sched_bench suite ping-pongs between two threads, reading the cycle
counter (exact guest instructions under QEMU's -icount) around each round
trip and around one of its two wake-ups. Reports; never fails.
"""
import re
import subprocess
import sys

run, image = sys.argv[1], sys.argv[2]
cmd = [run, "--image", image, "--ktest", "sched_bench", "--timeout", "300",
       "--append", "console=ttyAMA0 earlycon nokaslr", "--smp", "1",
       "--", "-icount", "shift=0,align=off,sleep=off"]
out = subprocess.run(cmd, capture_output=True, text=True).stdout
m = re.search(r"# instructions per context switch: (\d+), per wake-up: (\d+)", out)
print("sched_bench: " + (f"{m.group(1)} instructions per switch, {m.group(2)} per wake-up"
                         if m else "no figure"))
