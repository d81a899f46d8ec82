#!/usr/bin/env python3
"""Guest instructions per cross-CPU call round trip and per synchronize_rcu
on an otherwise idle system, with two CPUs.

The smp_bench_smp2 suite runs on CPU 0 and reads the cycle counter there
around 1000 waited-for smp_call_function_single calls to CPU 1 (after 100
to warm up) and around each of 20 synchronize_rcu calls (after 2), with
boot-time expediting lifted, so each is a normal grace period.

Under -icount shift=0,align=off,sleep=off with single-threaded TCG the
counter follows the virtual clock, which is global: it advances by one for
every instruction any CPU executes, and jumps ahead when every CPU waits in
WFI (sleep=off skips idle time at once, without instructions). So:

- the round trip counts both CPUs' instructions: CPU 0 sending the IPI and
  waiting for the call to finish, CPU 1 leaving its idle loop, taking the
  interrupt, running the call and going back to idle. CPU 0 never idles, so
  no skipped time is included.
- the synchronize_rcu figure is the grace period's length in virtual
  nanoseconds: the instructions executed meanwhile (the grace-period thread,
  ticks, both CPUs' idle loops) plus the idle time skipped while the caller
  sleeps and both CPUs wait for the ticks that end the grace period. The
  idle time dominates; the figure is a latency, not a cost in work.

Reports; never fails.
"""
import re
import subprocess
import sys

run, image = sys.argv[1], sys.argv[2]
cmd = [run, "--image", image, "--ktest", "smp_bench_smp2", "--timeout", "300",
       "--append", "console=ttyAMA0 earlycon nokaslr", "--smp", "2",
       "--", "-icount", "shift=0,align=off,sleep=off"]
out = subprocess.run(cmd, capture_output=True, text=True).stdout
call = re.search(r"# instructions per cross-CPU call round trip: (\d+)", out)
sync = re.search(r"# instructions per synchronize_rcu: (\d+)", out)
print("smp_bench: " + (f"{call.group(1)} instructions per cross-CPU call round trip"
                       if call else "no cross-CPU call figure"))
print("smp_bench: " + (f"{sync.group(1)} instructions per synchronize_rcu"
                       f" ({int(sync.group(1)) / 1e6:.1f} ms of virtual time)"
                       if sync else "no synchronize_rcu figure"))
