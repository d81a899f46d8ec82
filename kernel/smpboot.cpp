// Per-CPU hotplug threads: a registered descriptor gets a thread bound to
// each CPU, created at the CPU's "threads:prepare" step (parked), unparked
// at "smpboot/threads:online" and parked again on the way down. Also the
// CPUs' idle tasks.
#include <zorka/bug.h>
#include <zorka/cpu.h>
#include <zorka/cpumask.h>
#include <zorka/err.h>
#include <zorka/errno.h>
#include <zorka/kthread.h>
#include <zorka/mutex.h>
#include <zorka/percpu-defs.h>
#include <zorka/preempt.h>
#include <zorka/printk.h>
#include <zorka/sched.h>
#include <zorka/sched/task.h>
#include <zorka/slab.h>
#include <zorka/smpboot.h>

namespace zorka {

// ---------------------------------------------------------------------------
// Idle tasks.

namespace {
DEFINE_PER_CPU(task_struct *, idle_threads);
} // namespace

task_struct *idle_thread_get(unsigned int cpu)
{
	task_struct *tsk = per_cpu(idle_threads, cpu);
	if (!tsk)
		return ERR_PTR<task_struct>(-ENOMEM);
	return tsk;
}

void idle_thread_set_boot_cpu()
{
	per_cpu(idle_threads, smp_processor_id()) = current;
}

void idle_threads_init()
{
	unsigned int boot_cpu = smp_processor_id();
	int cpu;
	for_each_possible_cpu(cpu) {
		if ((unsigned int)cpu == boot_cpu || per_cpu(idle_threads, cpu))
			continue;
		task_struct *tsk = fork_idle(cpu);
		if (IS_ERR(tsk))
			pr_err("SMP: fork_idle() failed for CPU %u\n", (unsigned int)cpu);
		else
			per_cpu(idle_threads, cpu) = tsk;
	}
}

// ---------------------------------------------------------------------------
// Per-CPU hotplug threads.

namespace {

constinit LIST_HEAD(hotplug_threads);
constinit DEFINE_MUTEX(smpboot_threads_lock);

task_struct **thread_slot(smp_hotplug_thread *ht, unsigned int cpu) { return per_cpu_ptr(ht->store, cpu); }

int smpboot_thread_fn(void *data)
{
	auto *td = (smpboot_thread_data *)data;
	smp_hotplug_thread *ht = td->ht;

	for (;;) {
		// Asleep before the checks: a wake-up after them is not lost.
		set_current_state(TASK_INTERRUPTIBLE);
		preempt_disable();
		if (kthread_should_stop()) {
			__set_current_state(TASK_RUNNING);
			preempt_enable();
			if (ht->cleanup && td->status != HP_THREAD_NONE)
				ht->cleanup(td->cpu, cpu_online(td->cpu));
			kfree(td);
			return 0;
		}
		if (kthread_should_park()) {
			__set_current_state(TASK_RUNNING);
			preempt_enable();
			if (ht->park && td->status == HP_THREAD_ACTIVE) {
				BUG_ON(td->cpu != smp_processor_id());
				ht->park(td->cpu);
				td->status = HP_THREAD_PARKED;
			}
			kthread_parkme();
			continue;
		}

		BUG_ON(td->cpu != smp_processor_id());

		if (td->status == HP_THREAD_NONE) {
			__set_current_state(TASK_RUNNING);
			preempt_enable();
			if (ht->setup)
				ht->setup(td->cpu);
			td->status = HP_THREAD_ACTIVE;
			continue;
		}
		if (td->status == HP_THREAD_PARKED) {
			__set_current_state(TASK_RUNNING);
			preempt_enable();
			if (ht->unpark)
				ht->unpark(td->cpu);
			td->status = HP_THREAD_ACTIVE;
			continue;
		}

		if (!ht->thread_should_run(td->cpu)) {
			preempt_enable_no_resched();
			schedule();
		} else {
			__set_current_state(TASK_RUNNING);
			preempt_enable();
			ht->thread_fn(td->cpu);
		}
	}
}

int __smpboot_create_thread(smp_hotplug_thread *ht, unsigned int cpu)
{
	task_struct **slot = thread_slot(ht, cpu);
	if (*slot)
		return 0;

	auto *td = (smpboot_thread_data *)kzalloc(sizeof(smpboot_thread_data), GFP_KERNEL);
	if (!td)
		return -ENOMEM;
	td->cpu = cpu;
	td->ht = ht;

	task_struct *tsk = kthread_create_on_cpu(smpboot_thread_fn, td, cpu, ht->thread_comm);
	if (IS_ERR(tsk)) {
		kfree(td);
		return (int)PTR_ERR(tsk);
	}
	// Unparking binds it to its CPU again, whatever ran it meanwhile.
	kthread_set_per_cpu(tsk, (int)cpu);
	kthread_park(tsk);
	get_task_struct(tsk);
	*slot = tsk;
	if (ht->create) {
		// The stopper must be off the run queue to become the stop task.
		if (!wait_task_inactive(tsk, TASK_PARKED))
			WARN_ON(1);
		else
			ht->create(cpu);
	}
	return 0;
}

void smpboot_unpark_thread(smp_hotplug_thread *ht, unsigned int cpu)
{
	task_struct *tsk = *thread_slot(ht, cpu);
	if (!ht->selfparking)
		kthread_unpark(tsk);
}

void smpboot_park_thread(smp_hotplug_thread *ht, unsigned int cpu)
{
	task_struct *tsk = *thread_slot(ht, cpu);
	if (tsk && !ht->selfparking)
		kthread_park(tsk);
}

void smpboot_destroy_threads(smp_hotplug_thread *ht)
{
	int cpu;
	for_each_possible_cpu(cpu) {
		task_struct **slot = thread_slot(ht, cpu);
		task_struct *tsk = *slot;
		if (tsk) {
			kthread_stop(tsk);
			put_task_struct(tsk);
			*slot = nullptr;
		}
	}
}

} // namespace

int smpboot_create_threads(unsigned int cpu)
{
	int ret = 0;
	mutex_lock(&smpboot_threads_lock);
	smp_hotplug_thread *ht;
	list_for_each_entry(ht, &hotplug_threads, list) {
		ret = __smpboot_create_thread(ht, cpu);
		if (ret)
			break;
	}
	mutex_unlock(&smpboot_threads_lock);
	return ret;
}

int smpboot_unpark_threads(unsigned int cpu)
{
	mutex_lock(&smpboot_threads_lock);
	smp_hotplug_thread *ht;
	list_for_each_entry(ht, &hotplug_threads, list)
		smpboot_unpark_thread(ht, cpu);
	mutex_unlock(&smpboot_threads_lock);
	return 0;
}

int smpboot_park_threads(unsigned int cpu)
{
	mutex_lock(&smpboot_threads_lock);
	smp_hotplug_thread *ht;
	list_for_each_entry_reverse(ht, &hotplug_threads, list)
		smpboot_park_thread(ht, cpu);
	mutex_unlock(&smpboot_threads_lock);
	return 0;
}

int smpboot_register_percpu_thread(smp_hotplug_thread *plug_thread)
{
	int ret = 0;
	cpus_read_lock();
	mutex_lock(&smpboot_threads_lock);
	int cpu;
	for_each_online_cpu(cpu) {
		ret = __smpboot_create_thread(plug_thread, cpu);
		if (ret) {
			smpboot_destroy_threads(plug_thread);
			goto out;
		}
		smpboot_unpark_thread(plug_thread, cpu);
	}
	list_add(&plug_thread->list, &hotplug_threads);
out:
	mutex_unlock(&smpboot_threads_lock);
	cpus_read_unlock();
	return ret;
}

void smpboot_unregister_percpu_thread(smp_hotplug_thread *plug_thread)
{
	cpus_read_lock();
	mutex_lock(&smpboot_threads_lock);
	list_del(&plug_thread->list);
	smpboot_destroy_threads(plug_thread);
	mutex_unlock(&smpboot_threads_lock);
	cpus_read_unlock();
}

} // namespace zorka
