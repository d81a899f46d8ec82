// The CPU-death hand-shake: the dying CPU reports itself dead, the CPU
// taking it down waits for that report with a growing back-off, and a CPU
// that died late or not at all is not started again.
#include <zorka/atomic.h>
#include <zorka/delay.h>
#include <zorka/errno.h>
#include <zorka/jiffies.h>
#include <zorka/percpu-defs.h>
#include <zorka/smp.h>
#include <zorka/smpboot.h>
#include <zorka/timer.h>

namespace zorka {

namespace {
DEFINE_PER_CPU(atomic_t, cpu_hotplug_state) = ATOMIC_INIT(CPU_POST_DEAD);

atomic_t *death_state(unsigned int cpu) { return per_cpu_ptr(&cpu_hotplug_state, cpu); }
} // namespace

int cpu_report_state(int cpu) { return atomic_read(death_state((unsigned int)cpu)); }

int cpu_check_up_prepare(int cpu)
{
	atomic_t *st = death_state((unsigned int)cpu);
	switch (atomic_read(st)) {
	case CPU_POST_DEAD:
		atomic_set(st, CPU_UP_PREPARE);
		return 0;
	case CPU_DEAD_FROZEN:
		// Died after its waiter gave up: its state is unknown.
		return -EBUSY;
	case CPU_BROKEN:
		// Never reported dead: it may still be running.
		return -EAGAIN;
	default:
		return -EIO;
	}
}

void cpu_set_state_online(int cpu) { (void)atomic_xchg(death_state((unsigned int)cpu), CPU_ONLINE); }

bool cpu_wait_death(unsigned int cpu, int seconds)
{
	atomic_t *st = death_state(cpu);
	long budget = (long)seconds * HZ;
	long delay = 1;

	if (atomic_read(st) != CPU_DEAD) {
		__udelay(5);
		while (atomic_read(st) != CPU_DEAD) {
			schedule_timeout_uninterruptible(delay);
			budget -= delay;
			if (budget < 1)
				break;
			delay = (delay * 11 + 9) / 10;
		}
	}

	int oldstate = atomic_read(st);
	for (;;) {
		if (oldstate == CPU_DEAD) {
			// The dead CPU's last writes are seen before it is reused.
			smp_mb();
			atomic_set(st, CPU_POST_DEAD);
			return true;
		}
		if (atomic_try_cmpxchg(st, &oldstate, CPU_BROKEN))
			return false;
	}
}

bool cpu_report_death()
{
	atomic_t *st = death_state(smp_processor_id());
	int oldstate = atomic_read(st);
	int newstate;
	do {
		newstate = oldstate != CPU_BROKEN ? CPU_DEAD : CPU_DEAD_FROZEN;
	} while (!atomic_try_cmpxchg(st, &oldstate, newstate));
	return newstate == CPU_DEAD;
}

} // namespace zorka
