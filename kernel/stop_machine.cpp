// Per-CPU stoppers and stop-machine.
//
// Each CPU's stopper ("migration/%u") is its stop task: the highest class,
// preempting everything, running queued stop work one item at a time.
// Stop-machine queues one item on every online CPU; the items step together
// through a small state machine, so that no CPU runs the function before
// every CPU has disabled interrupts and none leaves before all are done.
#include <asm/irqflags.h>
#include <zorka/bug.h>
#include <zorka/cpu.h>
#include <zorka/cpumask.h>
#include <zorka/errno.h>
#include <zorka/init.h>
#include <zorka/kthread.h>
#include <zorka/mutex.h>
#include <zorka/percpu-defs.h>
#include <zorka/preempt.h>
#include <zorka/printk.h>
#include <zorka/sched.h>
#include <zorka/smp.h>
#include <zorka/smpboot.h>
#include <zorka/spinlock.h>
#include <zorka/stop_machine.h>

namespace zorka {

// The scheduler makes a CPU's stopper its stop task.
void sched_set_stop_task(int cpu, task_struct *stop);

namespace {

struct cpu_stopper {
	task_struct *thread;
	raw_spinlock_t lock;
	// Accepts work: from its CPU's bring-up until the CPU is taken down.
	bool enabled;
	list_head works;
	// For multi-CPU stops, serialised by stop_cpus_mutex.
	cpu_stop_work stop_work;
	// What is running, for task dumps.
	unsigned long caller;
	cpu_stop_fn_t fn;
};

DEFINE_PER_CPU(cpu_stopper, cpu_stoppers);
constinit bool stop_machine_initialized = false;
constinit DEFINE_MUTEX(stop_cpus_mutex);
// A multi-CPU stop is queueing: two-CPU stops back off meanwhile, so
// that the two never queue their items in opposite orders.
constinit bool stop_cpus_in_progress = false;

cpu_stopper *stopper_of(unsigned int cpu) { return per_cpu_ptr(&cpu_stoppers, cpu); }

void cpu_stop_init_done(cpu_stop_done *done, unsigned int nr_todo)
{
	atomic_set(&done->nr_todo, (int)nr_todo);
	done->ret = 0;
	init_completion(&done->completion);
}

void cpu_stop_signal_done(cpu_stop_done *done)
{
	if (atomic_dec_and_test(&done->nr_todo))
		complete(&done->completion);
}

void __cpu_stop_queue_work(cpu_stopper *stopper, cpu_stop_work *work, wake_q_head *wakeq)
{
	list_add_tail(&work->list, &stopper->works);
	wake_q_add(wakeq, stopper->thread);
}

// Queues `work` unless the stopper is disabled; then a waiter's record is
// signalled at once so that it is not left hanging.
bool cpu_stop_queue_work(unsigned int cpu, cpu_stop_work *work)
{
	cpu_stopper *stopper = stopper_of(cpu);
	DEFINE_WAKE_Q(wakeq);
	unsigned long flags;

	// The woken stopper must not preempt us between queueing and waking.
	preempt_disable();
	raw_spin_lock_irqsave(&stopper->lock, flags);
	bool enabled = stopper->enabled;
	if (enabled)
		__cpu_stop_queue_work(stopper, work, &wakeq);
	else if (work->done)
		cpu_stop_signal_done(work->done);
	raw_spin_unlock_irqrestore(&stopper->lock, flags);
	wake_up_q(&wakeq);
	preempt_enable();
	return enabled;
}

enum multi_stop_state {
	MULTI_STOP_NONE,
	MULTI_STOP_PREPARE,
	MULTI_STOP_DISABLE_IRQ,
	MULTI_STOP_RUN,
	MULTI_STOP_EXIT,
};

struct multi_stop_data {
	cpu_stop_fn_t fn;
	void *data;
	unsigned int num_threads;
	const cpumask *active_cpus;
	multi_stop_state state;
	atomic_t thread_ack;
};

void set_state(multi_stop_data *msdata, multi_stop_state newstate)
{
	// The counter is reset before anybody can see the new state.
	atomic_set(&msdata->thread_ack, (int)msdata->num_threads);
	smp_wmb();
	__atomic_store_n(&msdata->state, newstate, __ATOMIC_RELAXED);
}

// The last CPU to acknowledge a state moves everybody to the next.
void ack_state(multi_stop_data *msdata)
{
	if (atomic_dec_and_test(&msdata->thread_ack))
		set_state(msdata, (multi_stop_state)(msdata->state + 1));
}

int multi_cpu_stop(void *data)
{
	auto *msdata = (multi_stop_data *)data;
	multi_stop_state curstate = MULTI_STOP_NONE;
	unsigned int cpu = smp_processor_id();
	int err = 0;
	unsigned long flags;
	const cpumask *mask;
	bool is_active;

	local_save_flags(flags);
	if (!msdata->active_cpus) {
		mask = cpu_online_mask;
		is_active = cpu == cpumask_first(mask);
	} else {
		mask = msdata->active_cpus;
		is_active = cpumask_test_cpu(cpu, mask);
	}

	do {
		stop_machine_yield(mask);
		auto newstate = (multi_stop_state)__atomic_load_n(&msdata->state, __ATOMIC_ACQUIRE);
		if (newstate != curstate) {
			curstate = newstate;
			switch (curstate) {
			case MULTI_STOP_DISABLE_IRQ:
				local_irq_disable();
				break;
			case MULTI_STOP_RUN:
				if (is_active)
					err = msdata->fn(msdata->data);
				break;
			default:
				break;
			}
			ack_state(msdata);
		}
	} while (curstate != MULTI_STOP_EXIT);

	local_irq_restore(flags);
	return err;
}

// Queues `fn` on the stopper of every CPU of `mask`, through their per-CPU
// items; whether any took it.
bool queue_stop_cpus_work(const cpumask *mask, cpu_stop_fn_t fn, void *arg, cpu_stop_done *done,
			  unsigned long caller)
{
	bool queued = false;
	preempt_disable();
	WRITE_ONCE(stop_cpus_in_progress, true);
	barrier();
	int cpu;
	for_each_cpu(cpu, mask) {
		cpu_stop_work *work = &stopper_of(cpu)->stop_work;
		work->fn = fn;
		work->arg = arg;
		work->done = done;
		work->caller = caller;
		if (cpu_stop_queue_work(cpu, work))
			queued = true;
	}
	barrier();
	WRITE_ONCE(stop_cpus_in_progress, false);
	preempt_enable();
	return queued;
}

int stop_cpus(const cpumask *mask, cpu_stop_fn_t fn, void *arg, unsigned long caller)
{
	mutex_guard g(&stop_cpus_mutex);
	cpu_stop_done done;
	cpu_stop_init_done(&done, cpumask_weight(mask));
	if (!queue_stop_cpus_work(mask, fn, arg, &done, caller))
		return -ENOENT;
	wait_for_completion(&done.completion);
	return done.ret;
}

// Both items or neither; the lower CPU's lock first.
int cpu_stop_queue_two_works(unsigned int cpu1, cpu_stop_work *work1, unsigned int cpu2, cpu_stop_work *work2)
{
	cpu_stopper *stopper1 = stopper_of(cpu1);
	cpu_stopper *stopper2 = stopper_of(cpu2);
	DEFINE_WAKE_Q(wakeq);
	int err;

	for (;;) {
		preempt_disable();
		raw_spin_lock_irq(&stopper1->lock);
		raw_spin_lock(&stopper2->lock);
		if (!stopper1->enabled || !stopper2->enabled) {
			err = -ENOENT;
		} else if (READ_ONCE(stop_cpus_in_progress)) {
			err = -EDEADLK;
		} else {
			err = 0;
			__cpu_stop_queue_work(stopper1, work1, &wakeq);
			__cpu_stop_queue_work(stopper2, work2, &wakeq);
		}
		raw_spin_unlock(&stopper2->lock);
		raw_spin_unlock_irq(&stopper1->lock);
		if (err != -EDEADLK)
			break;
		preempt_enable();
		while (READ_ONCE(stop_cpus_in_progress))
			cpu_relax();
	}
	wake_up_q(&wakeq);
	preempt_enable();
	return err;
}

int cpu_stop_should_run(unsigned int cpu)
{
	cpu_stopper *stopper = stopper_of(cpu);
	unsigned long flags;
	raw_spin_lock_irqsave(&stopper->lock, flags);
	int run = !list_empty(&stopper->works);
	raw_spin_unlock_irqrestore(&stopper->lock, flags);
	return run;
}

void cpu_stopper_thread(unsigned int cpu)
{
	cpu_stopper *stopper = stopper_of(cpu);
	for (;;) {
		cpu_stop_work *work = nullptr;
		raw_spin_lock_irq(&stopper->lock);
		if (!list_empty(&stopper->works)) {
			work = list_first_entry(&stopper->works, cpu_stop_work, list);
			list_del_init(&work->list);
		}
		raw_spin_unlock_irq(&stopper->lock);
		if (!work)
			return;

		// The item may live on its waiter's stack: nothing of it is
		// touched once its record is signalled.
		cpu_stop_fn_t fn = work->fn;
		void *arg = work->arg;
		cpu_stop_done *done = work->done;
		stopper->caller = work->caller;
		stopper->fn = fn;
		preempt_count_add(1);
		int ret = fn(arg);
		if (done) {
			if (ret)
				done->ret = ret;
			cpu_stop_signal_done(done);
		}
		preempt_count_add(-1);
		stopper->fn = nullptr;
		stopper->caller = 0;
		WARN_ONCE(preempt_count(), "cpu_stop: %ps(%p) leaked preempt count\n", (void *)fn, arg);
	}
}

void cpu_stop_create(unsigned int cpu)
{
	sched_set_stop_task((int)cpu, stopper_of(cpu)->thread);
}

void cpu_stop_park(unsigned int cpu)
{
	WARN_ON(!list_empty(&stopper_of(cpu)->works));
}

constinit smp_hotplug_thread cpu_stop_threads = {
	.store = &cpu_stoppers.thread,
	.list = {},
	.thread_should_run = cpu_stop_should_run,
	.thread_fn = cpu_stopper_thread,
	.create = cpu_stop_create,
	.setup = nullptr,
	.cleanup = nullptr,
	.park = cpu_stop_park,
	.unpark = nullptr,
	.selfparking = true,
	.thread_comm = "migration/%u",
};

} // namespace

int stop_one_cpu(unsigned int cpu, cpu_stop_fn_t fn, void *arg)
{
	if (cpu >= nr_cpu_ids)
		return -ENOENT;
	cpu_stop_done done;
	cpu_stop_work work = {.list = {}, .fn = fn, .caller = _RET_IP_, .arg = arg, .done = &done};
	cpu_stop_init_done(&done, 1);
	if (!cpu_stop_queue_work(cpu, &work))
		return -ENOENT;
	wait_for_completion(&done.completion);
	return done.ret;
}

bool stop_one_cpu_nowait(unsigned int cpu, cpu_stop_fn_t fn, void *arg, cpu_stop_work *work_buf)
{
	if (cpu >= nr_cpu_ids)
		return false;
	*work_buf = {.list = {}, .fn = fn, .caller = _RET_IP_, .arg = arg, .done = nullptr};
	return cpu_stop_queue_work(cpu, work_buf);
}

int stop_two_cpus(unsigned int cpu1, unsigned int cpu2, cpu_stop_fn_t fn, void *arg)
{
	// One stopper cannot both run and spin: the stop would never end.
	if (WARN_ON_ONCE(cpu1 == cpu2) || cpu1 >= nr_cpu_ids || cpu2 >= nr_cpu_ids)
		return -EINVAL;
	cpumask active = {};
	cpumask_set_cpu(cpu1, &active);
	multi_stop_data msdata = {.fn = fn, .data = arg, .num_threads = 2, .active_cpus = &active,
				  .state = MULTI_STOP_NONE, .thread_ack = ATOMIC_INIT(0)};
	cpu_stop_done done;
	cpu_stop_work work1 = {.list = {}, .fn = multi_cpu_stop, .caller = _RET_IP_, .arg = &msdata, .done = &done};
	cpu_stop_work work2 = work1;
	cpu_stop_init_done(&done, 2);
	set_state(&msdata, MULTI_STOP_PREPARE);

	if (cpu1 > cpu2) {
		unsigned int t = cpu1;
		cpu1 = cpu2;
		cpu2 = t;
	}
	if (cpu_stop_queue_two_works(cpu1, &work1, cpu2, &work2))
		return -ENOENT;
	wait_for_completion(&done.completion);
	return done.ret;
}

void stop_machine_park(int cpu)
{
	cpu_stopper *stopper = stopper_of((unsigned int)cpu);
	// What is queued still runs: the thread drains before it parks.
	stopper->enabled = false;
	kthread_park(stopper->thread);
}

void stop_machine_unpark(int cpu)
{
	cpu_stopper *stopper = stopper_of((unsigned int)cpu);
	stopper->enabled = true;
	kthread_unpark(stopper->thread);
}

void stop_machine_yield(const cpumask *)
{
	cpu_relax();
}

void print_stop_info(const char *log_lvl, task_struct *task)
{
	cpu_stopper *stopper = stopper_of(task_cpu(task));
	if (task != stopper->thread)
		return;
	printk("%sStopper: %pS <- %pS\n", log_lvl, (void *)stopper->fn, (void *)stopper->caller);
}

int stop_machine_cpuslocked(cpu_stop_fn_t fn, void *data, const cpumask *cpus)
{
	multi_stop_data msdata = {.fn = fn, .data = data, .num_threads = num_online_cpus(), .active_cpus = cpus,
				  .state = MULTI_STOP_NONE, .thread_ack = ATOMIC_INIT(0)};
	lockdep_assert_cpus_held();

	if (!stop_machine_initialized) {
		// Early boot: only this CPU runs; interrupts off stand in for
		// the stop.
		WARN_ON_ONCE(msdata.num_threads != 1);
		unsigned long flags;
		local_irq_save(flags);
		int ret = fn(data);
		local_irq_restore(flags);
		return ret;
	}

	set_state(&msdata, MULTI_STOP_PREPARE);
	return stop_cpus(cpu_online_mask, multi_cpu_stop, &msdata, _RET_IP_);
}

int stop_machine(cpu_stop_fn_t fn, void *data, const cpumask *cpus)
{
	cpus_read_lock();
	int ret = stop_machine_cpuslocked(fn, data, cpus);
	cpus_read_unlock();
	return ret;
}

int stop_machine_from_inactive_cpu(cpu_stop_fn_t fn, void *data, const cpumask *cpus)
{
	// Only a CPU that is coming up and has no proper task context yet.
	BUG_ON(cpu_active(smp_processor_id()));
	unsigned int active = cpumask_weight(cpu_active_mask);
	multi_stop_data msdata = {.fn = fn, .data = data, .num_threads = active + 1, .active_cpus = cpus,
				  .state = MULTI_STOP_NONE, .thread_ack = ATOMIC_INIT(0)};
	cpu_stop_done done;

	// No sleeping here.
	while (!mutex_trylock(&stop_cpus_mutex))
		cpu_relax();

	set_state(&msdata, MULTI_STOP_PREPARE);
	cpu_stop_init_done(&done, active);
	queue_stop_cpus_work(cpu_active_mask, multi_cpu_stop, &msdata, &done, _RET_IP_);
	int ret = multi_cpu_stop(&msdata);

	while (!completion_done(&done.completion))
		cpu_relax();
	mutex_unlock(&stop_cpus_mutex);
	return ret ? ret : done.ret;
}

extern "C" int __init cpu_stop_init()
{
	int cpu;
	for_each_possible_cpu(cpu) {
		cpu_stopper *stopper = stopper_of(cpu);
		raw_spin_lock_init(&stopper->lock);
		INIT_LIST_HEAD(&stopper->works);
	}
	BUG_ON(smpboot_register_percpu_thread(&cpu_stop_threads));
	stop_machine_unpark((int)smp_processor_id());
	stop_machine_initialized = true;
	return 0;
}
early_initcall(cpu_stop_init);

} // namespace zorka
