// Kernel threads: every one is cloned by kthreadd for a requester that
// queues a create request and waits for the answer; and kernel-thread
// workers, a dedicated thread running work items one at a time.
#include <zorka/bitops.h>
#include <zorka/bug.h>
#include <zorka/err.h>
#include <zorka/errno.h>
#include <zorka/kthread.h>
#include <zorka/preempt.h>
#include <zorka/printk.h>
#include <zorka/sched.h>
#include <zorka/sched/task.h>
#include <zorka/slab.h>
#include <zorka/sprintf.h>
#include <zorka/string.h>

namespace zorka {

namespace {

enum KTHREAD_BITS {
	KTHREAD_IS_PER_CPU = 0,
	KTHREAD_SHOULD_STOP,
	KTHREAD_SHOULD_PARK,
};

struct kthread {
	unsigned long flags;
	unsigned int cpu;
	int (*threadfn)(void *);
	void *data;
	completion parked;
	completion exited;
	void *blkcg_css;
};

using kthread_t = struct kthread;

struct kthread_create_info {
	int (*threadfn)(void *data);
	void *data;
	int node;
	task_struct *result;
	completion *done;
	list_head list;
};

constinit spinlock_t kthread_create_lock = __SPIN_LOCK_UNLOCKED(kthread_create_lock);
constinit list_head kthread_create_list = LIST_HEAD_INIT(kthread_create_list);

// Warns (every time) when asked for the record of a task that is not a
// kernel thread.
kthread_t *to_kthread(task_struct *k)
{
	WARN_ON(!(k->flags & TF_KTHREAD));
	return (kthread_t *)k->set_child_tid;
}

kthread_t *__to_kthread(task_struct *p)
{
	if (!(p->flags & TF_KTHREAD))
		return nullptr;
	return (kthread_t *)p->set_child_tid;
}

void __kthread_parkme(kthread_t *self)
{
	for (;;) {
		{
			irqsave_guard g(&current->pi_lock);
			WRITE_ONCE(current->__state, TASK_PARKED);
		}
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		if (!test_bit(KTHREAD_SHOULD_PARK, &self->flags))
			break;
		// complete() must not let the parker run before we are inactive.
		preempt_disable();
		complete(&self->parked);
		schedule_preempt_disabled();
		preempt_enable();
	}
	__set_current_state(TASK_RUNNING);
}

[[noreturn]] int kthread(void *_create)
{
	auto *create = (kthread_create_info *)_create;
	int (*threadfn)(void *) = create->threadfn;
	void *data = create->data;
	set_kthread_struct(current);
	kthread_t *self = __to_kthread(current);

	completion *done = __atomic_exchange_n(&create->done, nullptr, __ATOMIC_SEQ_CST);
	if (!done) {
		kfree(create);
		do_exit(-EINTR);
	}
	if (!self) {
		create->result = ERR_PTR<task_struct>(-ENOMEM);
		complete(done);
		do_exit(-ENOMEM);
	}
	self->threadfn = threadfn;
	self->data = data;
	init_completion(&self->exited);
	init_completion(&self->parked);
	current->vfork_done = &self->exited;

	// Born asleep: run the function only once somebody wakes us.
	__set_current_state(TASK_UNINTERRUPTIBLE);
	create->result = current;
	preempt_disable();
	complete(done);
	schedule_preempt_disabled();
	preempt_enable();

	int ret = -EINTR;
	if (!test_bit(KTHREAD_SHOULD_STOP, &self->flags)) {
		current->no_cgroup_migration = 0;
		__kthread_parkme(self);
		ret = threadfn(data);
	}
	do_exit(ret);
}

void create_kthread(kthread_create_info *create)
{
	int pid = kernel_thread(kthread, create, CF_FS | CF_FILES | CF_UNTRACED | 17);
	if (pid < 0) {
		completion *done = __atomic_exchange_n(&create->done, nullptr, __ATOMIC_SEQ_CST);
		if (!done) {
			kfree(create);
			return;
		}
		create->result = ERR_PTR<task_struct>(pid);
		complete(done);
	}
}

[[gnu::format(printf, 4, 0)]] task_struct *__kthread_create_on_node(int (*threadfn)(void *data), void *data,
								   int node, const char namefmt[], va_list args)
{
	completion done;
	init_completion(&done);
	auto *create = (kthread_create_info *)kmalloc(sizeof(kthread_create_info), GFP_KERNEL);
	if (!create)
		return ERR_PTR<task_struct>(-ENOMEM);
	create->threadfn = threadfn;
	create->data = data;
	create->node = node;
	create->done = &done;

	{
		spin_guard g(&kthread_create_lock);
		list_add_tail(&create->list, &kthread_create_list);
	}
	wake_up_process(kthreadd_task);

	if (unlikely(wait_for_completion_killable(&done))) {
		// The daemon or the new thread frees the request if it has not
		// been taken yet.
		if (__atomic_exchange_n(&create->done, nullptr, __ATOMIC_SEQ_CST))
			return ERR_PTR<task_struct>(-EINTR);
		wait_for_completion(&done);
	}
	task_struct *task = create->result;
	if (!IS_ERR(task)) {
		char name[TASK_COMM_LEN];
		vsnprintf(name, sizeof(name), namefmt, args);
		set_task_comm(task, name);
		// Normal policy, priority 0, nice kept.
		task->policy = SCHED_NORMAL;
		task->rt_priority = 0;
		cpumask_setall(&task->cpus_mask);
		task->nr_cpus_allowed = (int)num_possible_cpus();
	}
	kfree(create);
	return task;
}

void __kthread_bind_mask(task_struct *p, const cpumask_t *mask, unsigned int state)
{
	if (!wait_task_inactive(p, state)) {
		WARN_ON(1);
		return;
	}
	irqsave_guard g(&p->pi_lock);
	cpumask_copy(&p->cpus_mask, mask);
	p->cpus_ptr = &p->cpus_mask;
	p->nr_cpus_allowed = (int)cpumask_weight(mask);
	p->flags |= TF_NO_SETAFFINITY;
}

void __kthread_bind(task_struct *p, unsigned int cpu, unsigned int state)
{
	cpumask_t mask;
	cpumask_clear(&mask);
	cpumask_set_cpu(cpu, &mask);
	__kthread_bind_mask(p, &mask, state);
}

} // namespace

constinit task_struct *kthreadd_task = nullptr;

bool set_kthread_struct(task_struct *p)
{
	if (__to_kthread(p))
		return true;
	auto *k = (kthread_t *)kzalloc(sizeof(kthread_t), GFP_KERNEL);
	if (!k)
		return false;
	p->set_child_tid = k;
	return true;
}

void free_kthread_struct(task_struct *k)
{
	kthread_t *kt = __to_kthread(k);
	if (!kt)
		return;
	WARN_ON_ONCE(kt->blkcg_css);
	k->set_child_tid = nullptr;
	kfree(kt);
}

task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data, int node, const char namefmt[],
				    ...)
{
	va_list args;
	va_start(args, namefmt);
	task_struct *task = __kthread_create_on_node(threadfn, data, node, namefmt, args);
	va_end(args);
	return task;
}

task_struct *kthread_create_on_cpu(int (*threadfn)(void *data), void *data, unsigned int cpu,
				   const char *namefmt)
{
	task_struct *p = kthread_create_on_node(threadfn, data, 0, namefmt, cpu);
	if (IS_ERR(p))
		return p;
	kthread_bind(p, cpu);
	to_kthread(p)->cpu = cpu;
	return p;
}

void kthread_bind(task_struct *p, unsigned int cpu)
{
	__kthread_bind(p, cpu, TASK_UNINTERRUPTIBLE);
}

void kthread_bind_mask(task_struct *p, const cpumask_t *mask)
{
	__kthread_bind_mask(p, mask, TASK_UNINTERRUPTIBLE);
}

bool kthread_should_stop()
{
	return test_bit(KTHREAD_SHOULD_STOP, &to_kthread(current)->flags);
}

bool __kthread_should_park(task_struct *k)
{
	return test_bit(KTHREAD_SHOULD_PARK, &to_kthread(k)->flags);
}

bool kthread_should_park()
{
	return __kthread_should_park(current);
}

void kthread_parkme()
{
	__kthread_parkme(to_kthread(current));
}

void *kthread_data(task_struct *task)
{
	return to_kthread(task)->data;
}

void *kthread_probe_data(task_struct *task)
{
	kthread_t *kt = __to_kthread(task);
	return kt ? kt->data : nullptr;
}

int (*kthread_func(task_struct *task))(void *)
{
	kthread_t *kt = __to_kthread(task);
	return kt ? kt->threadfn : nullptr;
}

void kthread_set_per_cpu(task_struct *k, int cpu)
{
	kthread_t *kt = __to_kthread(k);
	if (!kt)
		return;
	WARN_ON_ONCE(!(k->flags & TF_NO_SETAFFINITY));
	if (cpu < 0) {
		clear_bit(KTHREAD_IS_PER_CPU, &kt->flags);
		return;
	}
	kt->cpu = (unsigned int)cpu;
	set_bit(KTHREAD_IS_PER_CPU, &kt->flags);
}

bool kthread_is_per_cpu(task_struct *p)
{
	kthread_t *kt = __to_kthread(p);
	return kt && test_bit(KTHREAD_IS_PER_CPU, &kt->flags);
}

int tsk_fork_get_node(task_struct *)
{
	return -1;
}

void kthread_unpark(task_struct *k)
{
	kthread_t *kt = to_kthread(k);
	// Not parked (kthread_stop of a running thread): nothing to rebind.
	if (!test_bit(KTHREAD_SHOULD_PARK, &kt->flags))
		return;
	if (test_bit(KTHREAD_IS_PER_CPU, &kt->flags))
		__kthread_bind(k, kt->cpu, TASK_PARKED);
	clear_bit(KTHREAD_SHOULD_PARK, &kt->flags);
	wake_up_state(k, TASK_PARKED);
}

int kthread_park(task_struct *k)
{
	kthread_t *kt = to_kthread(k);
	if (WARN_ON(k->flags & TF_EXITING))
		return -ENOSYS;
	if (WARN_ON_ONCE(test_bit(KTHREAD_SHOULD_PARK, &kt->flags)))
		return -EBUSY;
	set_bit(KTHREAD_SHOULD_PARK, &kt->flags);
	if (k != current) {
		wake_up_process(k);
		wait_for_completion(&kt->parked);
		WARN_ON_ONCE(!wait_task_inactive(k, TASK_PARKED));
	}
	return 0;
}

int kthread_stop(task_struct *k)
{
	get_task_struct(k);
	kthread_t *kt = to_kthread(k);
	set_bit(KTHREAD_SHOULD_STOP, &kt->flags);
	kthread_unpark(k);
	wake_up_process(k);
	wait_for_completion(&kt->exited);
	int ret = k->exit_code;
	put_task_struct(k);
	return ret;
}

int kthreadd(void *)
{
	task_struct *tsk = current;
	set_task_comm(tsk, "kthreadd");
	cpumask_setall(&tsk->cpus_mask);
	tsk->nr_cpus_allowed = (int)num_possible_cpus();
	current->flags |= TF_NOFREEZE;
	tsk->no_cgroup_migration = 1;

	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (list_empty(&kthread_create_list))
			schedule();
		__set_current_state(TASK_RUNNING);

		spin_lock(&kthread_create_lock);
		while (!list_empty(&kthread_create_list)) {
			auto *create = list_entry(kthread_create_list.next, kthread_create_info, list);
			list_del_init(&create->list);
			spin_unlock(&kthread_create_lock);
			create_kthread(create);
			spin_lock(&kthread_create_lock);
		}
		spin_unlock(&kthread_create_lock);
	}
}

// ---------------------------------------------------------------------------
// Workers.

namespace {

struct kthread_flush_work {
	kthread_work work;
	completion done;
};

void kthread_flush_work_fn(kthread_work *work)
{
	auto *fwork = container_of(work, struct kthread_flush_work, work);
	complete(&fwork->done);
}

void kthread_insert_work(kthread_worker *worker, kthread_work *work, list_head *pos)
{
	WARN_ON_ONCE(!list_empty(&work->node));
	WARN_ON_ONCE(work->worker && work->worker != worker);
	list_add_tail(&work->node, pos);
	work->worker = worker;
	if (!worker->current_work && likely(worker->task))
		wake_up_process(worker->task);
}

bool queuing_blocked(kthread_worker *, kthread_work *work)
{
	return !list_empty(&work->node) || work->canceling;
}

[[gnu::format(printf, 3, 0)]] kthread_worker *__kthread_create_worker(int cpu, unsigned int flags,
								    const char namefmt[], va_list args)
{
	auto *worker = (kthread_worker *)kzalloc(sizeof(kthread_worker), GFP_KERNEL);
	if (!worker)
		return ERR_PTR<kthread_worker>(-ENOMEM);
	kthread_init_worker(worker);
	int node = cpu >= 0 ? 0 : -1;
	task_struct *task = __kthread_create_on_node(kthread_worker_fn, worker, node, namefmt, args);
	if (IS_ERR(task)) {
		kfree(worker);
		return ERR_PTR<kthread_worker>(PTR_ERR(task));
	}
	if (cpu >= 0)
		kthread_bind(task, (unsigned int)cpu);
	worker->flags = flags;
	worker->task = task;
	wake_up_process(task);
	return worker;
}

} // namespace

void __kthread_init_worker(kthread_worker *worker, const char *, void *)
{
	memset(worker, 0, sizeof(*worker));
	spin_lock_init(&worker->lock);
	INIT_LIST_HEAD(&worker->work_list);
	INIT_LIST_HEAD(&worker->delayed_work_list);
}

int kthread_worker_fn(void *worker_ptr)
{
	auto *worker = (kthread_worker *)worker_ptr;
	WARN_ON(worker->task && worker->task != current);
	worker->task = current;
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (kthread_should_stop()) {
			__set_current_state(TASK_RUNNING);
			spin_lock_irq(&worker->lock);
			worker->task = nullptr;
			spin_unlock_irq(&worker->lock);
			return 0;
		}
		kthread_work *work = nullptr;
		spin_lock_irq(&worker->lock);
		if (!list_empty(&worker->work_list)) {
			work = list_first_entry(&worker->work_list, kthread_work, node);
			list_del_init(&work->node);
		}
		worker->current_work = work;
		spin_unlock_irq(&worker->lock);
		if (work) {
			__set_current_state(TASK_RUNNING);
			work->func(work);
		} else {
			schedule();
		}
	}
}

kthread_worker *kthread_create_worker(unsigned int flags, const char namefmt[], ...)
{
	va_list args;
	va_start(args, namefmt);
	kthread_worker *worker = __kthread_create_worker(-1, flags, namefmt, args);
	va_end(args);
	return worker;
}

kthread_worker *kthread_create_worker_on_cpu(int cpu, unsigned int flags, const char namefmt[], ...)
{
	va_list args;
	va_start(args, namefmt);
	kthread_worker *worker = __kthread_create_worker(cpu, flags, namefmt, args);
	va_end(args);
	return worker;
}

bool kthread_queue_work(kthread_worker *worker, kthread_work *work)
{
	unsigned long flags;
	spin_lock_irqsave(&worker->lock, flags);
	bool ret = false;
	if (!queuing_blocked(worker, work)) {
		kthread_insert_work(worker, work, &worker->work_list);
		ret = true;
	}
	spin_unlock_irqrestore(&worker->lock, flags);
	return ret;
}

void kthread_flush_work(kthread_work *work)
{
	struct kthread_flush_work fwork;
	kthread_init_work(&fwork.work, kthread_flush_work_fn);
	init_completion(&fwork.done);
	kthread_worker *worker = work->worker;
	if (!worker)
		return;
	bool noop = false;
	spin_lock_irq(&worker->lock);
	WARN_ON_ONCE(work->worker != worker);
	if (!list_empty(&work->node))
		kthread_insert_work(worker, &fwork.work, work->node.next);
	else if (worker->current_work == work)
		kthread_insert_work(worker, &fwork.work, worker->work_list.next);
	else
		noop = true;
	spin_unlock_irq(&worker->lock);
	if (!noop)
		wait_for_completion(&fwork.done);
}

void kthread_flush_worker(kthread_worker *worker)
{
	struct kthread_flush_work fwork;
	kthread_init_work(&fwork.work, kthread_flush_work_fn);
	init_completion(&fwork.done);
	kthread_queue_work(worker, &fwork.work);
	wait_for_completion(&fwork.done);
}

bool kthread_cancel_work_sync(kthread_work *work)
{
	kthread_worker *worker = work->worker;
	if (!worker)
		return false;
	unsigned long flags;
	spin_lock_irqsave(&worker->lock, flags);
	WARN_ON_ONCE(work->worker != worker);
	bool ret = false;
	if (!list_empty(&work->node)) {
		list_del_init(&work->node);
		ret = true;
	}
	if (worker->current_work == work) {
		work->canceling++;
		spin_unlock_irqrestore(&worker->lock, flags);
		::zorka::kthread_flush_work(work);
		spin_lock_irqsave(&worker->lock, flags);
		work->canceling--;
	}
	spin_unlock_irqrestore(&worker->lock, flags);
	return ret;
}

void kthread_destroy_worker(kthread_worker *worker)
{
	task_struct *task = worker->task;
	if (WARN_ON(!task))
		return;
	kthread_flush_worker(worker);
	kthread_stop(task);
	WARN_ON(!list_empty(&worker->work_list));
	kfree(worker);
}

} // namespace zorka
