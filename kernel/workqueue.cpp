// Workqueues: worker pools per CPU (normal and high priority) and unbound
// pools shared by attributes, pool_workqueues that connect a workqueue to
// its pools, concurrency management driven by scheduler hooks, rescuers for
// memory-reclaim workqueues, flushing by colours and cancelling by grabbing
// the pending bit.
#include <zorka/bitops.h>
#include <zorka/bug.h>
#include <zorka/completion.h>
#include <zorka/cpu.h>
#include <zorka/err.h>
#include <zorka/errno.h>
#include <zorka/idr.h>
#include <zorka/jhash.h>
#include <zorka/jiffies.h>
#include <zorka/kstrtox.h>
#include <zorka/kthread.h>
#include <zorka/maccess.h>
#include <zorka/moduleparam.h>
#include <zorka/mutex.h>
#include <zorka/percpu.h>
#include <zorka/preempt.h>
#include <zorka/printk.h>
#include <zorka/rculist.h>
#include <zorka/rcupdate.h>
#include <zorka/sched.h>
#include <zorka/sched/isolation.h>
#include <zorka/slab.h>
#include <zorka/spinlock.h>
#include <zorka/sprintf.h>
#include <zorka/string.h>
#include <zorka/timer.h>
#include <zorka/wait.h>
#include <zorka/workqueue.h>

// Pool locks are handed across functions (a queuer switches to the pool a
// running instance sits on; grabbing returns with interrupts still off), a
// protocol the lock analysis cannot follow.
#pragma clang diagnostic ignored "-Wthread-safety-analysis"

namespace zorka {

namespace {

constexpr unsigned int POOL_MANAGER_ACTIVE = 1;
constexpr unsigned int POOL_DISASSOCIATED = 4;

constexpr unsigned int WORKER_DIE = 0x2;
constexpr unsigned int WORKER_IDLE = 0x4;
constexpr unsigned int WORKER_PREP = 0x8;
constexpr unsigned int WORKER_CPU_INTENSIVE = 0x40;
constexpr unsigned int WORKER_UNBOUND = 0x80;
constexpr unsigned int WORKER_REBOUND = 0x100;
constexpr unsigned int WORKER_NOT_RUNNING = WORKER_PREP | WORKER_CPU_INTENSIVE | WORKER_UNBOUND | WORKER_REBOUND;
static_assert(WORKER_NOT_RUNNING == 0x1c8);

constexpr int NR_STD_WORKER_POOLS = 2;
constexpr int BUSY_WORKER_HASH_ORDER = 6;
constexpr int UNBOUND_POOL_HASH_ORDER = 6;
constexpr int MAX_IDLE_WORKERS_RATIO = 4;
constexpr unsigned long IDLE_WORKER_TIMEOUT = 300 * HZ;
constexpr unsigned long MAYDAY_INITIAL_TIMEOUT = HZ / 100 >= 2 ? HZ / 100 : 2;
constexpr unsigned long MAYDAY_INTERVAL = HZ / 10;
constexpr unsigned long CREATE_COOLDOWN = HZ;
constexpr int HIGHPRI_NICE_LEVEL = MIN_NICE;
constexpr int RESCUER_NICE_LEVEL = MIN_NICE;
constexpr unsigned int IDLE_COLOR = 0x7fffffff;
static_assert(IDLE_WORKER_TIMEOUT == 75000 && MAYDAY_INITIAL_TIMEOUT == 2 && MAYDAY_INTERVAL == 25);

struct worker;

struct worker_pool {
	raw_spinlock_t lock;
	int cpu;
	int node;
	int id;
	unsigned int flags;
	unsigned long watchdog_ts;
	list_head worklist;
	int nr_workers;
	int nr_idle;
	list_head idle_list;
	timer_list idle_timer;
	timer_list mayday_timer;
	hlist_head busy_hash[1 << BUSY_WORKER_HASH_ORDER];
	worker *manager;
	list_head workers;
	completion *detach_completion;
	ida worker_ida;
	workqueue_attrs *attrs;
	hlist_node hash_node;
	int refcnt;
	// Changed by the scheduler hooks without the pool lock.
	alignas(64) atomic_t nr_running;
	rcu_head rcu;
};

struct worker {
	union {
		list_head entry;
		hlist_node hentry;
	};
	work_struct *current_work;
	work_func_t current_func;
	pool_workqueue *current_pwq;
	unsigned int current_color;
	list_head scheduled;
	task_struct *task;
	worker_pool *pool;
	list_head node;
	unsigned long last_active;
	unsigned int flags;
	int id;
	int sleeping;
	char desc[WORKER_DESC_LEN];
	workqueue_struct *rescue_wq;
	work_func_t last_func;
};

struct wq_flusher {
	list_head list;
	int flush_color;
	completion done;
};

struct wq_barrier {
	work_struct work;
	completion done;
	task_struct *task;
};

struct cwt_wait {
	wait_queue_entry wait;
	work_struct *work;
};

struct work_for_cpu {
	work_struct work;
	long (*fn)(void *);
	void *arg;
	long ret;
};

struct cpu_std_pools {
	worker_pool pools[NR_STD_WORKER_POOLS];
};

} // namespace

struct alignas(1 << WORK_STRUCT_FLAG_BITS) pool_workqueue {
	worker_pool *pool;
	workqueue_struct *wq;
	int work_color;
	int flush_color;
	int refcnt;
	int nr_in_flight[WORK_NR_COLORS];
	int nr_active;
	int max_active;
	list_head inactive_works;
	list_head pwqs_node;
	list_head mayday_node;
	work_struct unbound_release_work;
	rcu_head rcu;
};
static_assert(sizeof(pool_workqueue) == 256 && alignof(pool_workqueue) == 256);

struct workqueue_struct {
	list_head pwqs;
	list_head list;
	mutex mutex;
	int work_color;
	int flush_color;
	atomic_t nr_pwqs_to_flush;
	wq_flusher *first_flusher;
	list_head flusher_queue;
	list_head flusher_overflow;
	list_head maydays;
	worker *rescuer;
	int nr_drainers;
	int saved_max_active;
	workqueue_attrs *unbound_attrs;
	pool_workqueue *dfl_pwq;
	void *wq_dev;
	char name[WQ_NAME_LEN];
	rcu_head rcu;
	unsigned int flags;
	pool_workqueue *cpu_pwqs; // per-CPU
	pool_workqueue *numa_pwq_tbl[1];
};

namespace {

// Pool configuration: the workqueue list, unbound pools, attributes, pool IDs.
constinit DEFINE_MUTEX(wq_pool_mutex);
// Workers joining and leaving pools, the worker task flag, worker names.
constinit DEFINE_MUTEX(wq_pool_attach_mutex);
// Mayday lists and rescuer pointers; nests inside pool locks.
constinit raw_spinlock_t wq_mayday_lock = {};

constinit list_head workqueues = LIST_HEAD_INIT(workqueues);
constinit bool workqueue_freezing = false;
constinit bool wq_online = false;
constinit cpumask_t wq_unbound_cpumask = {};
constinit kmem_cache *pwq_cache = nullptr;
constinit workqueue_attrs *unbound_std_wq_attrs[NR_STD_WORKER_POOLS] = {};
constinit workqueue_attrs *ordered_wq_attrs[NR_STD_WORKER_POOLS] = {};
constinit DEFINE_IDR(worker_pool_idr);
constinit hlist_head unbound_pool_hash[1 << UNBOUND_POOL_HASH_ORDER] = {};
constinit DECLARE_WAIT_QUEUE_HEAD(wq_manager_wait);
constinit DECLARE_WAIT_QUEUE_HEAD(cancel_waitq);

DEFINE_PER_CPU(cpu_std_pools, cpu_worker_pools);
DEFINE_PER_CPU(int, wq_rr_cpu_last);

constinit bool wq_power_efficient = false;
constinit bool wq_debug_force_rr_cpu = false;
constinit bool wq_disable_numa = false;

} // namespace

constinit workqueue_struct *system_wq = nullptr;
constinit workqueue_struct *system_highpri_wq = nullptr;
constinit workqueue_struct *system_long_wq = nullptr;
constinit workqueue_struct *system_unbound_wq = nullptr;
constinit workqueue_struct *system_freezable_wq = nullptr;
constinit workqueue_struct *system_power_efficient_wq = nullptr;
constinit workqueue_struct *system_freezable_power_efficient_wq = nullptr;

namespace {

pid_t task_pid(const task_struct *t) { return t->pid; }

worker_pool *std_pools(int cpu) { return per_cpu_ptr(&cpu_worker_pools, (unsigned int)cpu)->pools; }

#define for_each_cpu_worker_pool(pool, cpu)                                                        \
	for (worker_pool *__pools = std_pools(cpu), *pool = __pools; pool < __pools + NR_STD_WORKER_POOLS; \
	     pool++)

#define for_each_pwq(pwq, wq) list_for_each_entry_rcu(pwq, &(wq)->pwqs, pwqs_node)

void wq_timer_update(timer_list *t, unsigned long expires) { mod_timer(t, expires); }

// ---------------------------------------------------------------------------
// The state word.

void set_work_data(work_struct *work, unsigned long data, unsigned long flags)
{
	WARN_ON_ONCE(!work_pending(work));
	atomic_long_set(&work->data, (long)(data | flags));
}

void set_work_pwq(work_struct *work, pool_workqueue *pwq, unsigned long extra_flags)
{
	set_work_data(work, (unsigned long)pwq, WORK_STRUCT_PENDING | WORK_STRUCT_PWQ | extra_flags);
}

void set_work_pool_and_keep_pending(work_struct *work, int pool_id)
{
	set_work_data(work, (unsigned long)pool_id << WORK_OFFQ_POOL_SHIFT, WORK_STRUCT_PENDING);
}

void set_work_pool_and_clear_pending(work_struct *work, int pool_id)
{
	// The item may be queued again as soon as PENDING is clear: everything
	// written before must be visible first, and the function's loads must
	// not move above the clear.
	smp_wmb();
	atomic_long_set(&work->data, (long)((unsigned long)pool_id << WORK_OFFQ_POOL_SHIFT));
	smp_mb();
}

void clear_work_data(work_struct *work)
{
	smp_wmb();
	set_work_data(work, WORK_STRUCT_NO_POOL, 0);
}

pool_workqueue *get_work_pwq(work_struct *work)
{
	return (pool_workqueue *)work_data_pwq_bits((unsigned long)atomic_long_read(&work->data));
}

// Under RCU or a pool lock: pools are freed after a grace period.
worker_pool *get_work_pool(work_struct *work)
{
	unsigned long data = (unsigned long)atomic_long_read(&work->data);
	if (data & WORK_STRUCT_PWQ)
		return ((pool_workqueue *)(data & WORK_STRUCT_WQ_DATA_MASK))->pool;
	unsigned long pool_id = work_data_offq_pool(data);
	if (pool_id == WORK_OFFQ_POOL_NONE)
		return nullptr;
	return (worker_pool *)idr_find(&worker_pool_idr, pool_id);
}

int get_work_pool_id(work_struct *work)
{
	unsigned long data = (unsigned long)atomic_long_read(&work->data);
	if (data & WORK_STRUCT_PWQ)
		return ((pool_workqueue *)(data & WORK_STRUCT_WQ_DATA_MASK))->pool->id;
	return (int)work_data_offq_pool(data);
}

void mark_work_canceling(work_struct *work)
{
	unsigned long pool_id = (unsigned long)get_work_pool_id(work);
	set_work_data(work, pool_id << WORK_OFFQ_POOL_SHIFT, WORK_OFFQ_CANCELING | WORK_STRUCT_PENDING);
}

bool work_is_canceling(work_struct *work)
{
	return work_data_canceling((unsigned long)atomic_long_read(&work->data));
}

// ---------------------------------------------------------------------------
// Pool state helpers (pool lock held).

bool need_more_worker(worker_pool *pool)
{
	return !list_empty(&pool->worklist) && !atomic_read(&pool->nr_running);
}
bool may_start_working(worker_pool *pool) { return pool->nr_idle; }
bool keep_working(worker_pool *pool)
{
	return !list_empty(&pool->worklist) && atomic_read(&pool->nr_running) <= 1;
}
bool need_to_create_worker(worker_pool *pool) { return need_more_worker(pool) && !may_start_working(pool); }

bool too_many_workers(worker_pool *pool)
{
	bool managing = pool->flags & POOL_MANAGER_ACTIVE;
	int nr_idle = pool->nr_idle + managing; // the manager counts as idle
	int nr_busy = pool->nr_workers - nr_idle;
	return nr_idle > 2 && (nr_idle - 2) * MAX_IDLE_WORKERS_RATIO >= nr_busy;
}

worker *first_idle_worker(worker_pool *pool)
{
	if (list_empty(&pool->idle_list))
		return nullptr;
	return list_first_entry(&pool->idle_list, worker, entry);
}

void wake_up_worker(worker_pool *pool)
{
	worker *w = first_idle_worker(pool);
	if (w)
		wake_up_process(w->task);
}

void worker_set_flags(worker *w, unsigned int flags)
{
	worker_pool *pool = w->pool;
	WARN_ON_ONCE(w->task != current);
	if ((flags & WORKER_NOT_RUNNING) && !(w->flags & WORKER_NOT_RUNNING))
		atomic_dec(&pool->nr_running);
	w->flags |= flags;
}

void worker_clr_flags(worker *w, unsigned int flags)
{
	worker_pool *pool = w->pool;
	unsigned int oflags = w->flags;
	WARN_ON_ONCE(w->task != current);
	w->flags &= ~flags;
	if ((flags & WORKER_NOT_RUNNING) && (oflags & WORKER_NOT_RUNNING))
		if (!(w->flags & WORKER_NOT_RUNNING))
			atomic_inc(&pool->nr_running);
}

unsigned int busy_hash_index(const work_struct *work)
{
	return (unsigned int)(((unsigned long)work * 0x61C8864680B583EBUL) >> (64 - BUSY_WORKER_HASH_ORDER));
}

worker *find_worker_executing_work(worker_pool *pool, work_struct *work)
{
	worker *w;
	hlist_for_each_entry(w, &pool->busy_hash[busy_hash_index(work)], hentry)
		if (w->current_work == work && w->current_func == work->func)
			return w;
	return nullptr;
}

// Moves the item and the items linked behind it to the tail of `head`;
// returns the item after the last one moved (through nextp).
void move_linked_works(work_struct *work, list_head *head, work_struct **nextp)
{
	for (;;) {
		list_head *next = work->entry.next;
		bool linked = *work_data_bits(work) & WORK_STRUCT_LINKED;
		list_move_tail(&work->entry, head);
		if (!linked) {
			if (nextp)
				*nextp = list_entry(next, work_struct, entry);
			return;
		}
		work = list_entry(next, work_struct, entry);
	}
}

worker *current_wq_worker()
{
	if (in_task() && (current->flags & TF_WQ_WORKER))
		return (worker *)kthread_data(current);
	return nullptr;
}

// ---------------------------------------------------------------------------
// pool_workqueue accounting (pool lock held).

void get_pwq(pool_workqueue *pwq)
{
	WARN_ON_ONCE(pwq->refcnt <= 0);
	pwq->refcnt++;
}

void put_pwq(pool_workqueue *pwq)
{
	if (--pwq->refcnt)
		return;
	// Bound pwqs live as long as their workqueue.
	if (WARN_ON_ONCE(!(pwq->wq->flags & WQ_UNBOUND)))
		return;
	// Releasing takes the pool-configuration mutex: not here.
	schedule_work(&pwq->unbound_release_work);
}

void put_pwq_unlocked(pool_workqueue *pwq)
{
	if (!pwq)
		return;
	raw_spin_lock_irq(&pwq->pool->lock);
	put_pwq(pwq);
	raw_spin_unlock_irq(&pwq->pool->lock);
}

void pwq_activate_inactive_work(work_struct *work)
{
	pool_workqueue *pwq = get_work_pwq(work);
	if (list_empty(&pwq->pool->worklist))
		pwq->pool->watchdog_ts = jiffies;
	move_linked_works(work, &pwq->pool->worklist, nullptr);
	__clear_bit(WORK_STRUCT_INACTIVE_BIT, work_data_bits(work));
	pwq->nr_active++;
}

void pwq_activate_first_inactive(pool_workqueue *pwq)
{
	pwq_activate_inactive_work(list_first_entry(&pwq->inactive_works, work_struct, entry));
}

void pwq_dec_nr_in_flight(pool_workqueue *pwq, unsigned long work_data)
{
	int color = get_work_color(work_data);
	if (!(work_data & WORK_STRUCT_INACTIVE)) {
		pwq->nr_active--;
		if (!list_empty(&pwq->inactive_works) && pwq->nr_active < pwq->max_active)
			pwq_activate_first_inactive(pwq);
	}
	pwq->nr_in_flight[color]--;
	if (pwq->flush_color == color && !pwq->nr_in_flight[color]) {
		pwq->flush_color = -1;
		if (atomic_dec_and_test(&pwq->wq->nr_pwqs_to_flush))
			complete(&pwq->wq->first_flusher->done);
	}
	put_pwq(pwq);
}

// The insertion step shared by queueing and barriers.
void insert_work(pool_workqueue *pwq, work_struct *work, list_head *head, unsigned long extra_flags)
{
	worker_pool *pool = pwq->pool;
	set_work_pwq(work, pwq, extra_flags);
	list_add_tail(&work->entry, head);
	get_pwq(pwq);
	// Pairs with wq_worker_sleeping: either the sleeper sees the item or
	// this sees nr_running at 0.
	smp_mb();
	if (!atomic_read(&pool->nr_running))
		wake_up_worker(pool);
}

bool is_chained_work(workqueue_struct *wq)
{
	worker *w = current_wq_worker();
	return w && w->current_pwq && w->current_pwq->wq == wq;
}

int wq_select_unbound_cpu(int cpu)
{
	if (!wq_debug_force_rr_cpu) {
		if (cpumask_test_cpu((unsigned int)cpu, &wq_unbound_cpumask))
			return cpu;
	} else {
		pr_warn_once("workqueue: round-robin CPU selection forced, expect performance impact\n");
	}
	if (cpumask_empty(&wq_unbound_cpumask))
		return cpu;
	int *last = this_cpu_ptr(&wq_rr_cpu_last);
	int new_cpu = (int)cpumask_next_and(*last, &wq_unbound_cpumask, cpu_online_mask);
	if ((unsigned int)new_cpu >= nr_cpu_ids) {
		new_cpu = (int)cpumask_first_and(&wq_unbound_cpumask, cpu_online_mask);
		if ((unsigned int)new_cpu >= nr_cpu_ids)
			return cpu;
	}
	*last = new_cpu;
	return new_cpu;
}

void __queue_work(int cpu, workqueue_struct *wq, work_struct *work)
{
	unsigned int req_cpu = (unsigned int)cpu;
	pool_workqueue *pwq;
	worker_pool *last_pool;

	WARN_ON_ONCE(!irqs_disabled());
	if (unlikely(wq->flags & __WQ_DRAINING) && WARN_ON_ONCE(!is_chained_work(wq)))
		return;
	rcu_read_lock();
retry:
	if (wq->flags & WQ_UNBOUND) {
		if (req_cpu == (unsigned int)WORK_CPU_UNBOUND)
			cpu = wq_select_unbound_cpu((int)raw_smp_processor_id());
		pwq = rcu_dereference(wq->numa_pwq_tbl[0]);
	} else {
		if (req_cpu == (unsigned int)WORK_CPU_UNBOUND)
			cpu = (int)raw_smp_processor_id();
		pwq = per_cpu_ptr(wq->cpu_pwqs, (unsigned int)cpu);
	}

	// An item still running on another pool of this workqueue is queued
	// behind that instance, so that it never runs twice at once.
	last_pool = get_work_pool(work);
	if (last_pool && last_pool != pwq->pool) {
		raw_spin_lock(&last_pool->lock);
		worker *w = find_worker_executing_work(last_pool, work);
		if (w && w->current_pwq->wq == wq) {
			pwq = w->current_pwq;
		} else {
			raw_spin_unlock(&last_pool->lock);
			raw_spin_lock(&pwq->pool->lock);
		}
	} else {
		raw_spin_lock(&pwq->pool->lock);
	}

	if (unlikely(!pwq->refcnt)) {
		if (wq->flags & WQ_UNBOUND) {
			// Being replaced by an attribute change: use the new one.
			raw_spin_unlock(&pwq->pool->lock);
			cpu_relax();
			goto retry;
		}
		WARN_ONCE(true, "workqueue: per-cpu pwq for %s on cpu%d has 0 refcnt", wq->name, cpu);
	}

	if (WARN_ON(!list_empty(&work->entry)))
		goto out;

	{
		pwq->nr_in_flight[pwq->work_color]++;
		unsigned long work_flags = work_color_to_flags(pwq->work_color);
		list_head *worklist;
		if (likely(pwq->nr_active < pwq->max_active)) {
			pwq->nr_active++;
			worklist = &pwq->pool->worklist;
			if (list_empty(worklist))
				pwq->pool->watchdog_ts = jiffies;
		} else {
			work_flags |= WORK_STRUCT_INACTIVE;
			worklist = &pwq->inactive_works;
		}
		insert_work(pwq, work, worklist, work_flags);
	}
out:
	raw_spin_unlock(&pwq->pool->lock);
	rcu_read_unlock();
}

// ---------------------------------------------------------------------------
// Workers.

void worker_enter_idle(worker *w)
{
	worker_pool *pool = w->pool;
	// entry shares its words with hentry: null (unhashed) or
	// self-pointing (unlinked) both mean off every list.
	bool on_list = w->entry.next && w->entry.next != &w->entry;
	if (WARN_ON_ONCE(w->flags & WORKER_IDLE) || WARN_ON_ONCE(on_list))
		return;
	w->flags |= WORKER_IDLE;
	pool->nr_idle++;
	w->last_active = jiffies;
	list_add(&w->entry, &pool->idle_list);
	if (too_many_workers(pool) && !timer_pending(&pool->idle_timer))
		wq_timer_update(&pool->idle_timer, jiffies + IDLE_WORKER_TIMEOUT);
	WARN_ON_ONCE(!(pool->flags & POOL_DISASSOCIATED) && pool->nr_workers == pool->nr_idle &&
		     atomic_read(&pool->nr_running));
}

void worker_leave_idle(worker *w)
{
	worker_pool *pool = w->pool;
	if (WARN_ON_ONCE(!(w->flags & WORKER_IDLE)))
		return;
	w->flags &= ~WORKER_IDLE;
	pool->nr_idle--;
	list_del_init(&w->entry);
}

worker *alloc_worker(int node)
{
	auto *w = (worker *)kzalloc(sizeof(worker), GFP_KERNEL);
	if (w) {
		INIT_LIST_HEAD(&w->entry);
		INIT_LIST_HEAD(&w->scheduled);
		INIT_LIST_HEAD(&w->node);
		w->flags = WORKER_PREP;
		w->current_color = IDLE_COLOR;
	}
	return w;
}

void set_pf_worker(bool val)
{
	mutex_lock(&wq_pool_attach_mutex);
	if (val)
		current->flags |= TF_WQ_WORKER;
	else
		current->flags &= ~TF_WQ_WORKER;
	mutex_unlock(&wq_pool_attach_mutex);
}

void worker_attach_to_pool(worker *w, worker_pool *pool)
{
	mutex_lock(&wq_pool_attach_mutex);
	if (pool->flags & POOL_DISASSOCIATED)
		w->flags |= WORKER_UNBOUND;
	else
		kthread_set_per_cpu(w->task, pool->cpu);
	if (w->rescue_wq)
		set_cpus_allowed_ptr(w->task, &pool->attrs->cpumask);
	list_add_tail(&w->node, &pool->workers);
	w->pool = pool;
	mutex_unlock(&wq_pool_attach_mutex);
}

void worker_detach_from_pool(worker *w)
{
	worker_pool *pool = w->pool;
	completion *detach_completion = nullptr;
	mutex_lock(&wq_pool_attach_mutex);
	kthread_set_per_cpu(w->task, -1);
	list_del(&w->node);
	w->pool = nullptr;
	if (list_empty(&pool->workers))
		detach_completion = pool->detach_completion;
	mutex_unlock(&wq_pool_attach_mutex);
	w->flags &= ~(WORKER_UNBOUND | WORKER_REBOUND);
	if (detach_completion)
		complete(detach_completion);
}

int worker_thread(void *arg);
int rescuer_thread(void *arg);

worker *create_worker(worker_pool *pool)
{
	worker *w = nullptr;
	char id_buf[16];
	int id = ida_alloc(&pool->worker_ida, GFP_KERNEL);
	if (id < 0)
		return nullptr;
	w = alloc_worker(pool->node);
	if (!w)
		goto fail;
	w->id = id;
	if (pool->cpu >= 0)
		snprintf(id_buf, sizeof(id_buf), "%d:%d%s", pool->cpu, id, pool->attrs->nice < 0 ? "H" : "");
	else
		snprintf(id_buf, sizeof(id_buf), "u%d:%d", pool->id, id);
	w->task = kthread_create_on_node(worker_thread, w, pool->node, "kworker/%s", id_buf);
	if (IS_ERR(w->task))
		goto fail;
	set_user_nice(w->task, pool->attrs->nice);
	kthread_bind_mask(w->task, &pool->attrs->cpumask);
	worker_attach_to_pool(w, pool);
	raw_spin_lock_irq(&pool->lock);
	w->pool->nr_workers++;
	worker_enter_idle(w);
	wake_up_process(w->task);
	raw_spin_unlock_irq(&pool->lock);
	return w;
fail:
	ida_free(&pool->worker_ida, (unsigned int)id);
	kfree(w);
	return nullptr;
}

// Pool lock held: the worker exits itself when it wakes.
void destroy_worker(worker *w)
{
	worker_pool *pool = w->pool;
	if (WARN_ON(w->current_work) || WARN_ON(!list_empty(&w->scheduled)) || WARN_ON(!(w->flags & WORKER_IDLE)))
		return;
	pool->nr_workers--;
	pool->nr_idle--;
	list_del_init(&w->entry);
	w->flags |= WORKER_DIE;
	wake_up_process(w->task);
}

void idle_worker_timeout(timer_list *t)
{
	worker_pool *pool = container_of(t, worker_pool, idle_timer);
	raw_spin_lock_irq(&pool->lock);
	while (too_many_workers(pool)) {
		worker *w = list_last_entry(&pool->idle_list, worker, entry);
		unsigned long expires = w->last_active + IDLE_WORKER_TIMEOUT;
		if (time_before(jiffies, expires)) {
			mod_timer(&pool->idle_timer, expires);
			break;
		}
		destroy_worker(w);
	}
	raw_spin_unlock_irq(&pool->lock);
}

void send_mayday(work_struct *work)
{
	pool_workqueue *pwq = get_work_pwq(work);
	workqueue_struct *wq = pwq->wq;
	if (!wq->rescuer)
		return;
	if (list_empty(&pwq->mayday_node)) {
		// The rescuer drops this reference when it is done with the pwq.
		get_pwq(pwq);
		list_add_tail(&pwq->mayday_node, &wq->maydays);
		wake_up_process(wq->rescuer->task);
	}
}

void pool_mayday_timeout(timer_list *t)
{
	worker_pool *pool = container_of(t, worker_pool, mayday_timer);
	raw_spin_lock_irq(&pool->lock);
	raw_spin_lock(&wq_mayday_lock);
	if (need_to_create_worker(pool)) {
		work_struct *work;
		list_for_each_entry(work, &pool->worklist, entry)
			send_mayday(work);
	}
	raw_spin_unlock(&wq_mayday_lock);
	raw_spin_unlock_irq(&pool->lock);
	mod_timer(&pool->mayday_timer, jiffies + MAYDAY_INTERVAL);
}

void maybe_create_worker(worker_pool *pool)
{
restart:
	raw_spin_unlock_irq(&pool->lock);
	// If creation cannot make progress, the rescuers are asked to help.
	mod_timer(&pool->mayday_timer, jiffies + MAYDAY_INITIAL_TIMEOUT);
	for (;;) {
		if (create_worker(pool) || !need_to_create_worker(pool))
			break;
		schedule_timeout_interruptible((long)CREATE_COOLDOWN);
		if (!need_to_create_worker(pool))
			break;
	}
	del_timer_sync(&pool->mayday_timer);
	raw_spin_lock_irq(&pool->lock);
	// The new worker may already be busy.
	if (need_to_create_worker(pool))
		goto restart;
}

bool manage_workers(worker *w)
{
	worker_pool *pool = w->pool;
	if (pool->flags & POOL_MANAGER_ACTIVE)
		return false;
	pool->flags |= POOL_MANAGER_ACTIVE;
	pool->manager = w;
	maybe_create_worker(pool);
	pool->manager = nullptr;
	pool->flags &= ~POOL_MANAGER_ACTIVE;
	wake_up(&wq_manager_wait);
	return true;
}

void process_one_work(worker *w, work_struct *work)
{
	pool_workqueue *pwq = get_work_pwq(work);
	worker_pool *pool = w->pool;
	bool cpu_intensive = pwq->wq->flags & WQ_CPU_INTENSIVE;

	WARN_ON_ONCE(!(pool->flags & POOL_DISASSOCIATED) && (int)raw_smp_processor_id() != pool->cpu);

	worker *collision = find_worker_executing_work(pool, work);
	if (unlikely(collision)) {
		move_linked_works(work, &collision->scheduled, nullptr);
		return;
	}

	hlist_add_head(&w->hentry, &pool->busy_hash[busy_hash_index(work)]);
	w->current_work = work;
	w->current_func = work->func;
	w->current_pwq = pwq;
	unsigned long work_data = (unsigned long)atomic_long_read(&work->data);
	w->current_color = (unsigned int)get_work_color(work_data);
	strscpy(w->desc, pwq->wq->name, WORKER_DESC_LEN);
	list_del_init(&work->entry);

	if (unlikely(cpu_intensive))
		worker_set_flags(w, WORKER_CPU_INTENSIVE);
	// Workers that do not count in nr_running chain execution themselves.
	if (need_more_worker(pool))
		wake_up_worker(pool);

	set_work_pool_and_clear_pending(work, pool->id);
	raw_spin_unlock_irq(&pool->lock);

	work_func_t func = w->current_func;
	func(work);

	if (unlikely(in_atomic())) {
		pr_err("BUG: workqueue leaked lock or atomic: %s/0x%08x/%d\n     last function: %ps\n",
		       current->comm, preempt_count(), task_pid(current), (void *)func);
		dump_stack();
	}

	raw_spin_lock_irq(&pool->lock);
	if (unlikely(cpu_intensive))
		worker_clr_flags(w, WORKER_CPU_INTENSIVE);
	w->last_func = w->current_func;
	hlist_del_init(&w->hentry);
	w->current_work = nullptr;
	w->current_func = nullptr;
	w->current_pwq = nullptr;
	w->current_color = IDLE_COLOR;
	pwq_dec_nr_in_flight(pwq, work_data);
}

void process_scheduled_works(worker *w)
{
	while (!list_empty(&w->scheduled))
		process_one_work(w, list_first_entry(&w->scheduled, work_struct, entry));
}

int worker_thread(void *arg)
{
	auto *w = (worker *)arg;
	worker_pool *pool = w->pool;

	set_pf_worker(true);
woke_up:
	raw_spin_lock_irq(&pool->lock);
	if (unlikely(w->flags & WORKER_DIE)) {
		raw_spin_unlock_irq(&pool->lock);
		WARN_ON_ONCE(!list_empty(&w->entry));
		set_pf_worker(false);
		set_task_comm(w->task, "kworker/dying");
		ida_free(&pool->worker_ida, (unsigned int)w->id);
		worker_detach_from_pool(w);
		kfree(w);
		return 0;
	}
	worker_leave_idle(w);
recheck:
	if (!need_more_worker(pool))
		goto sleep;
	if (unlikely(!may_start_working(pool)) && manage_workers(w))
		goto recheck;

	WARN_ON_ONCE(!list_empty(&w->scheduled));
	worker_clr_flags(w, WORKER_PREP | WORKER_REBOUND);
	do {
		work_struct *work = list_first_entry(&pool->worklist, work_struct, entry);
		pool->watchdog_ts = jiffies;
		if (likely(!(*work_data_bits(work) & WORK_STRUCT_LINKED))) {
			process_one_work(w, work);
			if (unlikely(!list_empty(&w->scheduled)))
				process_scheduled_works(w);
		} else {
			move_linked_works(work, &w->scheduled, nullptr);
			process_scheduled_works(w);
		}
	} while (keep_working(pool));
	worker_set_flags(w, WORKER_PREP);
sleep:
	worker_enter_idle(w);
	__set_current_state(TASK_IDLE);
	raw_spin_unlock_irq(&pool->lock);
	schedule();
	goto woke_up;
}

// ---------------------------------------------------------------------------
// Rescuers.

bool rescuer_pwq_needs_help(pool_workqueue *pwq) { return pwq->nr_active && need_to_create_worker(pwq->pool); }

int rescuer_thread(void *arg)
{
	auto *rescuer = (worker *)arg;
	workqueue_struct *wq = rescuer->rescue_wq;

	set_user_nice(current, RESCUER_NICE_LEVEL);
	// It keeps WORKER_PREP, so it never counts in nr_running.
	set_pf_worker(true);
	for (;;) {
		set_current_state(TASK_IDLE);
		bool should_stop = kthread_should_stop();
		raw_spin_lock_irq(&wq_mayday_lock);
		while (!list_empty(&wq->maydays)) {
			pool_workqueue *pwq = list_first_entry(&wq->maydays, pool_workqueue, mayday_node);
			worker_pool *pool = pwq->pool;
			bool first = true;
			__set_current_state(TASK_RUNNING);
			list_del_init(&pwq->mayday_node);
			raw_spin_unlock_irq(&wq_mayday_lock);

			worker_attach_to_pool(rescuer, pool);
			raw_spin_lock_irq(&pool->lock);
			WARN_ON_ONCE(!list_empty(&rescuer->scheduled));
			work_struct *work = list_empty(&pool->worklist)
				? nullptr : list_first_entry(&pool->worklist, work_struct, entry);
			while (work && &work->entry != &pool->worklist) {
				work_struct *next = list_entry(work->entry.next, work_struct, entry);
				if (get_work_pwq(work) == pwq) {
					if (first)
						pool->watchdog_ts = jiffies;
					move_linked_works(work, &rescuer->scheduled, &next);
				}
				first = false;
				work = next;
			}
			if (!list_empty(&rescuer->scheduled)) {
				process_scheduled_works(rescuer);
				// Still stuck: come back to it.
				if (rescuer_pwq_needs_help(pwq)) {
					raw_spin_lock(&wq_mayday_lock);
					if (wq->rescuer && list_empty(&pwq->mayday_node)) {
						get_pwq(pwq);
						list_add_tail(&pwq->mayday_node, &wq->maydays);
					}
					raw_spin_unlock(&wq_mayday_lock);
				}
			}
			put_pwq(pwq);
			if (need_more_worker(pool))
				wake_up_worker(pool);
			raw_spin_unlock_irq(&pool->lock);
			worker_detach_from_pool(rescuer);
			raw_spin_lock_irq(&wq_mayday_lock);
		}
		raw_spin_unlock_irq(&wq_mayday_lock);
		if (should_stop) {
			__set_current_state(TASK_RUNNING);
			set_pf_worker(false);
			return 0;
		}
		WARN_ON_ONCE(!(rescuer->flags & WORKER_NOT_RUNNING));
		schedule();
	}
}

int init_rescuer(workqueue_struct *wq)
{
	if (!(wq->flags & WQ_MEM_RECLAIM))
		return 0;
	worker *rescuer = alloc_worker(-1);
	if (!rescuer)
		return -ENOMEM;
	rescuer->rescue_wq = wq;
	rescuer->task = kthread_create(rescuer_thread, rescuer, "%s", wq->name);
	if (IS_ERR(rescuer->task)) {
		int ret = (int)PTR_ERR(rescuer->task);
		kfree(rescuer);
		return ret;
	}
	wq->rescuer = rescuer;
	kthread_bind_mask(rescuer->task, cpu_possible_mask);
	wake_up_process(rescuer->task);
	return 0;
}

// ---------------------------------------------------------------------------
// Pools.

int init_worker_pool(worker_pool *pool)
{
	raw_spin_lock_init(&pool->lock);
	pool->id = -1;
	pool->cpu = -1;
	pool->node = -1;
	pool->flags |= POOL_DISASSOCIATED;
	pool->watchdog_ts = jiffies;
	INIT_LIST_HEAD(&pool->worklist);
	INIT_LIST_HEAD(&pool->idle_list);
	for (auto &h : pool->busy_hash)
		h.first = nullptr;
	timer_setup(&pool->idle_timer, idle_worker_timeout, TIMER_DEFERRABLE);
	timer_setup(&pool->mayday_timer, pool_mayday_timeout, 0);
	INIT_LIST_HEAD(&pool->workers);
	ida_init(&pool->worker_ida);
	pool->hash_node.next = nullptr;
	pool->hash_node.pprev = nullptr;
	pool->refcnt = 1;
	pool->attrs = alloc_workqueue_attrs();
	if (!pool->attrs)
		return -ENOMEM;
	return 0;
}

int worker_pool_assign_id(worker_pool *pool)
{
	int ret = idr_alloc(&worker_pool_idr, pool, 0, (int)WORK_OFFQ_POOL_NONE, GFP_KERNEL);
	if (ret >= 0) {
		pool->id = ret;
		return 0;
	}
	return ret;
}

void copy_workqueue_attrs(workqueue_attrs *to, const workqueue_attrs *from)
{
	to->nice = from->nice;
	cpumask_copy(&to->cpumask, &from->cpumask);
	to->no_numa = from->no_numa;
}

u32 wqattrs_hash(const workqueue_attrs *attrs)
{
	u32 hash = jhash(&attrs->nice, sizeof(attrs->nice), 0);
	return jhash(cpumask_bits(&attrs->cpumask), BITS_TO_LONGS(nr_cpumask_bits) * sizeof(unsigned long), hash);
}

bool wqattrs_equal(const workqueue_attrs *a, const workqueue_attrs *b)
{
	return a->nice == b->nice && cpumask_equal(&a->cpumask, &b->cpumask);
}

unsigned int unbound_hash_bucket(u32 hash) { return (hash * 0x61c88647U) >> (32 - UNBOUND_POOL_HASH_ORDER); }

void rcu_free_pool(rcu_head *rcu)
{
	worker_pool *pool = container_of(rcu, worker_pool, rcu);
	ida_destroy(&pool->worker_ida);
	free_workqueue_attrs(pool->attrs);
	kfree(pool);
}

bool wq_manager_inactive(worker_pool *pool)
{
	raw_spin_lock_irq(&pool->lock);
	if (pool->flags & POOL_MANAGER_ACTIVE) {
		raw_spin_unlock_irq(&pool->lock);
		return false;
	}
	return true; // returns with the pool locked
}

// Pool-configuration mutex held.
void put_unbound_pool(worker_pool *pool)
{
	if (--pool->refcnt)
		return;
	if (WARN_ON(!(pool->cpu < 0)) || WARN_ON(!list_empty(&pool->worklist)))
		return;
	if (pool->id >= 0)
		idr_remove(&worker_pool_idr, (unsigned long)pool->id);
	if (pool->hash_node.pprev)
		hlist_del_init(&pool->hash_node);

	// No worker manages it from here on: it keeps the manager flag.
	for (;;) {
		DEFINE_WAIT(wait);
		prepare_to_wait(&wq_manager_wait, &wait, TASK_UNINTERRUPTIBLE);
		if (wq_manager_inactive(pool)) {
			finish_wait(&wq_manager_wait, &wait);
			break;
		}
		schedule();
		finish_wait(&wq_manager_wait, &wait);
	}
	pool->flags |= POOL_MANAGER_ACTIVE;
	while (worker *w = first_idle_worker(pool))
		destroy_worker(w);
	WARN_ON(pool->nr_workers || pool->nr_idle);
	raw_spin_unlock_irq(&pool->lock);

	completion detach_completion;
	init_completion(&detach_completion);
	bool wait = false;
	mutex_lock(&wq_pool_attach_mutex);
	if (!list_empty(&pool->workers)) {
		pool->detach_completion = &detach_completion;
		wait = true;
	}
	mutex_unlock(&wq_pool_attach_mutex);
	if (wait)
		wait_for_completion(&detach_completion);

	del_timer_sync(&pool->idle_timer);
	del_timer_sync(&pool->mayday_timer);
	call_rcu(&pool->rcu, rcu_free_pool);
}

// Pool-configuration mutex held.
worker_pool *get_unbound_pool(const workqueue_attrs *attrs)
{
	u32 hash = wqattrs_hash(attrs);
	worker_pool *pool;
	hlist_for_each_entry(pool, &unbound_pool_hash[unbound_hash_bucket(hash)], hash_node) {
		if (wqattrs_equal(pool->attrs, attrs)) {
			pool->refcnt++;
			return pool;
		}
	}
	pool = (worker_pool *)kzalloc(sizeof(*pool), GFP_KERNEL);
	if (!pool || init_worker_pool(pool) < 0)
		goto fail;
	copy_workqueue_attrs(pool->attrs, attrs);
	pool->attrs->no_numa = false;
	if (worker_pool_assign_id(pool) < 0)
		goto fail;
	if (wq_online && !create_worker(pool))
		goto fail;
	hlist_add_head(&pool->hash_node, &unbound_pool_hash[unbound_hash_bucket(hash)]);
	return pool;
fail:
	if (pool) {
		if (!pool->attrs) {
			kfree(pool);
		} else {
			pool->refcnt = 1;
			put_unbound_pool(pool);
		}
	}
	return nullptr;
}

// ---------------------------------------------------------------------------
// pool_workqueues of a workqueue.

void rcu_free_pwq(rcu_head *rcu)
{
	kmem_cache_free(pwq_cache, container_of(rcu, pool_workqueue, rcu));
}

void rcu_free_wq(rcu_head *rcu)
{
	workqueue_struct *wq = container_of(rcu, workqueue_struct, rcu);
	if (!(wq->flags & WQ_UNBOUND))
		free_percpu(wq->cpu_pwqs);
	else
		free_workqueue_attrs(wq->unbound_attrs);
	kfree(wq);
}

void pwq_unbound_release_workfn(work_struct *work)
{
	pool_workqueue *pwq = container_of(work, pool_workqueue, unbound_release_work);
	workqueue_struct *wq = pwq->wq;
	worker_pool *pool = pwq->pool;
	bool is_last = false;

	if (!list_empty(&pwq->pwqs_node)) {
		if (WARN_ON_ONCE(!(wq->flags & WQ_UNBOUND)))
			return;
		mutex_lock(&wq->mutex);
		list_del_rcu(&pwq->pwqs_node);
		is_last = list_empty(&wq->pwqs);
		mutex_unlock(&wq->mutex);
	}
	mutex_lock(&wq_pool_mutex);
	put_unbound_pool(pool);
	mutex_unlock(&wq_pool_mutex);
	call_rcu(&pwq->rcu, rcu_free_pwq);
	if (is_last)
		call_rcu(&wq->rcu, rcu_free_wq);
}

// Workqueue mutex held.
void pwq_adjust_max_active(pool_workqueue *pwq)
{
	workqueue_struct *wq = pwq->wq;
	bool freezable = wq->flags & WQ_FREEZABLE;
	if (!freezable && pwq->max_active == wq->saved_max_active)
		return;
	unsigned long flags;
	raw_spin_lock_irqsave(&pwq->pool->lock, flags);
	if (!freezable || !workqueue_freezing) {
		bool kick = false;
		pwq->max_active = wq->saved_max_active;
		while (!list_empty(&pwq->inactive_works) && pwq->nr_active < pwq->max_active) {
			pwq_activate_first_inactive(pwq);
			kick = true;
		}
		if (kick)
			wake_up_worker(pwq->pool);
	} else {
		pwq->max_active = 0;
	}
	raw_spin_unlock_irqrestore(&pwq->pool->lock, flags);
}

void init_pwq(pool_workqueue *pwq, workqueue_struct *wq, worker_pool *pool)
{
	BUG_ON((unsigned long)pwq & WORK_STRUCT_FLAG_MASK);
	memset(pwq, 0, sizeof(*pwq));
	pwq->pool = pool;
	pwq->wq = wq;
	pwq->flush_color = -1;
	pwq->refcnt = 1;
	INIT_LIST_HEAD(&pwq->inactive_works);
	INIT_LIST_HEAD(&pwq->pwqs_node);
	INIT_LIST_HEAD(&pwq->mayday_node);
	INIT_WORK(&pwq->unbound_release_work, pwq_unbound_release_workfn);
}

// Workqueue mutex held.
void link_pwq(pool_workqueue *pwq)
{
	workqueue_struct *wq = pwq->wq;
	if (!list_empty(&pwq->pwqs_node))
		return;
	pwq->work_color = wq->work_color;
	pwq_adjust_max_active(pwq);
	list_add_rcu(&pwq->pwqs_node, &wq->pwqs);
}

pool_workqueue *alloc_unbound_pwq(workqueue_struct *wq, const workqueue_attrs *attrs)
{
	worker_pool *pool = get_unbound_pool(attrs);
	if (!pool)
		return nullptr;
	auto *pwq = (pool_workqueue *)kmem_cache_zalloc(pwq_cache, GFP_KERNEL);
	if (!pwq) {
		put_unbound_pool(pool);
		return nullptr;
	}
	init_pwq(pwq, wq, pool);
	return pwq;
}

struct apply_wqattrs_ctx {
	workqueue_struct *wq;
	workqueue_attrs *attrs;
	list_head list; // in the unbound-mask change's batch
	pool_workqueue *dfl_pwq;
	pool_workqueue *pwq_tbl[1];
};

void apply_wqattrs_cleanup(apply_wqattrs_ctx *ctx)
{
	if (!ctx)
		return;
	put_pwq_unlocked(ctx->pwq_tbl[0]);
	put_pwq_unlocked(ctx->dfl_pwq);
	free_workqueue_attrs(ctx->attrs);
	kfree(ctx);
}

// Pool-configuration mutex held.
apply_wqattrs_ctx *apply_wqattrs_prepare(workqueue_struct *wq, const workqueue_attrs *attrs)
{
	auto *ctx = (apply_wqattrs_ctx *)kzalloc(sizeof(apply_wqattrs_ctx), GFP_KERNEL);
	workqueue_attrs *new_attrs = alloc_workqueue_attrs();
	workqueue_attrs *tmp_attrs = alloc_workqueue_attrs();
	if (!ctx || !new_attrs || !tmp_attrs)
		goto out_free;

	copy_workqueue_attrs(new_attrs, attrs);
	cpumask_and(&new_attrs->cpumask, &new_attrs->cpumask, &wq_unbound_cpumask);
	if (cpumask_empty(&new_attrs->cpumask))
		cpumask_copy(&new_attrs->cpumask, &wq_unbound_cpumask);
	copy_workqueue_attrs(tmp_attrs, new_attrs);

	ctx->dfl_pwq = alloc_unbound_pwq(wq, new_attrs);
	if (!ctx->dfl_pwq)
		goto out_free;
	// One node: its pwq is the default one.
	ctx->dfl_pwq->refcnt++;
	ctx->pwq_tbl[0] = ctx->dfl_pwq;

	copy_workqueue_attrs(new_attrs, attrs);
	cpumask_and(&new_attrs->cpumask, &new_attrs->cpumask, cpu_possible_mask);
	ctx->attrs = new_attrs;
	ctx->wq = wq;
	free_workqueue_attrs(tmp_attrs);
	return ctx;
out_free:
	free_workqueue_attrs(tmp_attrs);
	free_workqueue_attrs(new_attrs);
	apply_wqattrs_cleanup(ctx);
	return nullptr;
}

pool_workqueue *numa_pwq_tbl_install(workqueue_struct *wq, pool_workqueue *pwq)
{
	link_pwq(pwq);
	pool_workqueue *old = wq->numa_pwq_tbl[0];
	rcu_assign_pointer(wq->numa_pwq_tbl[0], pwq);
	return old;
}

void apply_wqattrs_commit(apply_wqattrs_ctx *ctx)
{
	workqueue_struct *wq = ctx->wq;
	mutex_lock(&wq->mutex);
	copy_workqueue_attrs(wq->unbound_attrs, ctx->attrs);
	ctx->pwq_tbl[0] = numa_pwq_tbl_install(wq, ctx->pwq_tbl[0]);
	link_pwq(ctx->dfl_pwq);
	pool_workqueue *old = wq->dfl_pwq;
	wq->dfl_pwq = ctx->dfl_pwq;
	ctx->dfl_pwq = old;
	mutex_unlock(&wq->mutex);
}

int apply_workqueue_attrs_locked(workqueue_struct *wq, const workqueue_attrs *attrs)
{
	if (WARN_ON(!(wq->flags & WQ_UNBOUND)))
		return -EINVAL;
	if (!list_empty(&wq->pwqs)) {
		if (WARN_ON(wq->flags & __WQ_ORDERED_EXPLICIT))
			return -EINVAL;
		wq->flags &= ~__WQ_ORDERED;
	}
	apply_wqattrs_ctx *ctx = apply_wqattrs_prepare(wq, attrs);
	if (!ctx)
		return -ENOMEM;
	apply_wqattrs_commit(ctx);
	apply_wqattrs_cleanup(ctx);
	return 0;
}

int alloc_and_link_pwqs(workqueue_struct *wq)
{
	bool highpri = wq->flags & WQ_HIGHPRI;
	if (!(wq->flags & WQ_UNBOUND)) {
		wq->cpu_pwqs = alloc_percpu(pool_workqueue);
		if (!wq->cpu_pwqs)
			return -ENOMEM;
		int cpu;
		for_each_possible_cpu(cpu) {
			pool_workqueue *pwq = per_cpu_ptr(wq->cpu_pwqs, (unsigned int)cpu);
			init_pwq(pwq, wq, &std_pools(cpu)[highpri]);
			mutex_lock(&wq->mutex);
			link_pwq(pwq);
			mutex_unlock(&wq->mutex);
		}
		return 0;
	}
	int ret;
	cpus_read_lock();
	mutex_lock(&wq_pool_mutex);
	if (wq->flags & __WQ_ORDERED) {
		ret = apply_workqueue_attrs_locked(wq, ordered_wq_attrs[highpri]);
		WARN(!ret && (wq->pwqs.next != &wq->dfl_pwq->pwqs_node || wq->pwqs.prev != &wq->dfl_pwq->pwqs_node),
		     "ordering guarantee broken for workqueue %s\n", wq->name);
	} else {
		ret = apply_workqueue_attrs_locked(wq, unbound_std_wq_attrs[highpri]);
	}
	mutex_unlock(&wq_pool_mutex);
	cpus_read_unlock();
	return ret;
}

int wq_clamp_max_active(int max_active, unsigned int flags, const char *name)
{
	int lim = wq_max_active_limit(flags, num_possible_cpus());
	if (max_active < 1 || max_active > lim)
		pr_warn("workqueue: max_active %d requested for %s is out of range, clamping between %d and %d\n",
			max_active, name, 1, lim);
	return max_active < 1 ? 1 : max_active > lim ? lim : max_active;
}

int workqueue_sysfs_register(workqueue_struct *wq)
{
	// There is no device model bus to hang the device on: only the refusal
	// of explicitly ordered workqueues remains.
	if (WARN_ON(wq->flags & __WQ_ORDERED_EXPLICIT))
		return -EINVAL;
	return 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Queueing.

bool queue_work_on(int cpu, workqueue_struct *wq, work_struct *work)
{
	bool ret = false;
	unsigned long flags;
	local_irq_save(flags);
	if (!test_and_set_bit(WORK_STRUCT_PENDING_BIT, work_data_bits(work))) {
		__queue_work(cpu, wq, work);
		ret = true;
	}
	local_irq_restore(flags);
	return ret;
}

bool queue_work_node(int node, workqueue_struct *wq, work_struct *work)
{
	WARN_ON_ONCE(!(wq->flags & WQ_UNBOUND));
	return queue_work_on(WORK_CPU_UNBOUND, wq, work);
}

void delayed_work_timer_fn(timer_list *t)
{
	delayed_work *dwork = container_of(t, delayed_work, timer);
	// IRQ-safe timer: interrupts are off here.
	__queue_work(dwork->cpu, dwork->wq, &dwork->work);
}

namespace {

void __queue_delayed_work(int cpu, workqueue_struct *wq, delayed_work *dwork, unsigned long delay)
{
	timer_list *timer = &dwork->timer;
	work_struct *work = &dwork->work;
	WARN_ON_ONCE(!wq);
	WARN_ON_ONCE(timer_pending(timer));
	WARN_ON_ONCE(!list_empty(&work->entry));
	if (!delay) {
		__queue_work(cpu, wq, &dwork->work);
		return;
	}
	dwork->wq = wq;
	dwork->cpu = cpu;
	timer->expires = jiffies + delay;
	if (cpu != WORK_CPU_UNBOUND)
		add_timer_on(timer, cpu);
	else
		__mod_timer(timer, timer->expires, MOD_TIMER_NOTPENDING);
}

void rcu_work_rcufn(rcu_head *rcu)
{
	rcu_work *rwork = container_of(rcu, rcu_work, rcu);
	unsigned long flags;
	local_irq_save(flags);
	__queue_work(WORK_CPU_UNBOUND, rwork->wq, &rwork->work);
	local_irq_restore(flags);
}

} // namespace

bool queue_delayed_work_on(int cpu, workqueue_struct *wq, delayed_work *dwork, unsigned long delay)
{
	bool ret = false;
	unsigned long flags;
	local_irq_save(flags);
	if (!test_and_set_bit(WORK_STRUCT_PENDING_BIT, work_data_bits(&dwork->work))) {
		__queue_delayed_work(cpu, wq, dwork, delay);
		ret = true;
	}
	local_irq_restore(flags);
	return ret;
}

bool queue_rcu_work(workqueue_struct *wq, rcu_work *rwork)
{
	if (!test_and_set_bit(WORK_STRUCT_PENDING_BIT, work_data_bits(&rwork->work))) {
		rwork->wq = wq;
		call_rcu(&rwork->rcu, rcu_work_rcufn);
		return true;
	}
	return false;
}

int execute_in_process_context(work_func_t fn, execute_work *ew)
{
	if (!in_interrupt()) {
		fn(&ew->work);
		return 0;
	}
	INIT_WORK(&ew->work, fn);
	schedule_work(&ew->work);
	return 1;
}

int schedule_on_each_cpu(work_func_t func)
{
	work_struct *works = alloc_percpu(work_struct);
	if (!works)
		return -ENOMEM;
	int cpu;
	cpus_read_lock();
	for_each_online_cpu(cpu) {
		work_struct *work = per_cpu_ptr(works, (unsigned int)cpu);
		INIT_WORK(work, func);
		schedule_work_on(cpu, work);
	}
	for_each_online_cpu(cpu)
		flush_work(per_cpu_ptr(works, (unsigned int)cpu));
	cpus_read_unlock();
	free_percpu(works);
	return 0;
}

namespace {
void work_for_cpu_fn(work_struct *work)
{
	work_for_cpu *wfc = container_of(work, work_for_cpu, work);
	wfc->ret = wfc->fn(wfc->arg);
}
} // namespace

long work_on_cpu(int cpu, long (*fn)(void *), void *arg)
{
	work_for_cpu wfc = {{}, fn, arg, 0};
	INIT_WORK(&wfc.work, work_for_cpu_fn);
	schedule_work_on(cpu, &wfc.work);
	flush_work(&wfc.work);
	return wfc.ret;
}

long work_on_cpu_safe(int cpu, long (*fn)(void *), void *arg)
{
	long ret = -ENODEV;
	cpus_read_lock();
	if (cpu_online((unsigned int)cpu))
		ret = work_on_cpu(cpu, fn, arg);
	cpus_read_unlock();
	return ret;
}

// ---------------------------------------------------------------------------
// Scheduler hooks and queries.

void wq_worker_running(task_struct *task)
{
	auto *w = (worker *)kthread_data(task);
	if (!w->sleeping)
		return;
	preempt_disable();
	if (!(w->flags & WORKER_NOT_RUNNING))
		atomic_inc(&w->pool->nr_running);
	preempt_enable();
	w->sleeping = 0;
}

void wq_worker_sleeping(task_struct *task)
{
	auto *w = (worker *)kthread_data(task);
	if (w->flags & WORKER_NOT_RUNNING)
		return;
	if (w->sleeping)
		return;
	worker_pool *pool = w->pool;
	if (!pool)
		return;
	w->sleeping = 1;
	raw_spin_lock_irq(&pool->lock);
	// Pairs with insert_work's barrier.
	if (atomic_dec_and_test(&pool->nr_running) && !list_empty(&pool->worklist))
		wake_up_worker(pool);
	raw_spin_unlock_irq(&pool->lock);
}

work_func_t wq_worker_last_func(task_struct *task)
{
	return ((worker *)kthread_data(task))->last_func;
}

work_struct *current_work()
{
	worker *w = current_wq_worker();
	return w ? w->current_work : nullptr;
}

bool current_is_workqueue_rescuer()
{
	worker *w = current_wq_worker();
	return w && w->rescue_wq;
}

bool workqueue_congested(int cpu, workqueue_struct *wq)
{
	rcu_read_lock();
	preempt_disable();
	if (cpu == WORK_CPU_UNBOUND)
		cpu = (int)smp_processor_id();
	pool_workqueue *pwq = (wq->flags & WQ_UNBOUND) ? rcu_dereference(wq->numa_pwq_tbl[0])
						       : per_cpu_ptr(wq->cpu_pwqs, (unsigned int)cpu);
	bool ret = !list_empty(&pwq->inactive_works);
	preempt_enable();
	rcu_read_unlock();
	return ret;
}

unsigned int work_busy(work_struct *work)
{
	unsigned int ret = 0;
	if (work_pending(work))
		ret |= WORK_BUSY_PENDING;
	rcu_read_lock();
	worker_pool *pool = get_work_pool(work);
	if (pool) {
		unsigned long flags;
		raw_spin_lock_irqsave(&pool->lock, flags);
		if (find_worker_executing_work(pool, work))
			ret |= WORK_BUSY_RUNNING;
		raw_spin_unlock_irqrestore(&pool->lock, flags);
	}
	rcu_read_unlock();
	return ret;
}

void set_worker_desc(const char *fmt, ...)
{
	worker *w = current_wq_worker();
	if (!w)
		return;
	va_list args;
	va_start(args, fmt);
	vsnprintf(w->desc, sizeof(w->desc), fmt, args);
	va_end(args);
}

// ---------------------------------------------------------------------------
// Flushing.

namespace {

void wq_barrier_func(work_struct *work)
{
	wq_barrier *barr = container_of(work, wq_barrier, work);
	complete(&barr->done);
}

// Pool lock held.
void insert_wq_barrier(pool_workqueue *pwq, wq_barrier *barr, work_struct *target, worker *w)
{
	INIT_WORK(&barr->work, wq_barrier_func);
	__set_bit(WORK_STRUCT_PENDING_BIT, work_data_bits(&barr->work));
	init_completion(&barr->done);
	barr->task = current;
	// A barrier never counts in nr_active.
	unsigned long work_flags = WORK_STRUCT_INACTIVE;
	list_head *head;
	int work_color;
	if (w) {
		head = w->scheduled.next;
		work_color = (int)w->current_color;
	} else {
		unsigned long *bits = work_data_bits(target);
		head = target->entry.next;
		work_flags |= *bits & WORK_STRUCT_LINKED;
		work_color = get_work_color(*bits);
		__set_bit(WORK_STRUCT_LINKED_BIT, bits);
	}
	pwq->nr_in_flight[work_color]++;
	work_flags |= work_color_to_flags(work_color);
	// insert_work appends at the tail of `head`'s list: before `head`.
	insert_work(pwq, &barr->work, head, work_flags);
}

void check_flush_dependency(workqueue_struct *target_wq, work_struct *target_work)
{
	work_func_t target_func = target_work ? target_work->func : nullptr;
	if (target_wq->flags & WQ_MEM_RECLAIM)
		return;
	worker *w = current_wq_worker();
	WARN_ONCE(current->flags & 0x800, "workqueue: PF_MEMALLOC task %d(%s) is flushing !WQ_MEM_RECLAIM %s:%ps",
		  task_pid(current), current->comm, target_wq->name, (void *)target_func);
	WARN_ONCE(w && w->current_pwq &&
		  (w->current_pwq->wq->flags & (WQ_MEM_RECLAIM | __WQ_LEGACY)) == WQ_MEM_RECLAIM,
		  "workqueue: WQ_MEM_RECLAIM %s:%ps is flushing !WQ_MEM_RECLAIM %s:%ps",
		  w ? w->current_pwq->wq->name : "", w ? (void *)w->current_func : nullptr, target_wq->name,
		  (void *)target_func);
}

bool start_flush_work(work_struct *work, wq_barrier *barr, bool from_cancel)
{
	rcu_read_lock();
	worker_pool *pool = get_work_pool(work);
	if (!pool) {
		rcu_read_unlock();
		return false;
	}
	raw_spin_lock_irq(&pool->lock);
	worker *w = nullptr;
	pool_workqueue *pwq = get_work_pwq(work);
	if (pwq) {
		if (unlikely(pwq->pool != pool))
			goto already_gone;
	} else {
		w = find_worker_executing_work(pool, work);
		if (!w)
			goto already_gone;
		pwq = w->current_pwq;
	}
	check_flush_dependency(pwq->wq, work);
	insert_wq_barrier(pwq, barr, work, w);
	raw_spin_unlock_irq(&pool->lock);
	rcu_read_unlock();
	return true;
already_gone:
	raw_spin_unlock_irq(&pool->lock);
	rcu_read_unlock();
	return false;
}

bool __flush_work(work_struct *work, bool from_cancel)
{
	if (WARN_ON(!wq_online))
		return false;
	if (WARN_ON(!work->func))
		return false;
	wq_barrier barr;
	if (start_flush_work(work, &barr, from_cancel)) {
		wait_for_completion(&barr.done);
		return true;
	}
	return false;
}

// Workqueue mutex held.
bool flush_workqueue_prep_pwqs(workqueue_struct *wq, int flush_color, int work_color)
{
	bool wait = false;
	pool_workqueue *pwq;
	if (flush_color >= 0) {
		WARN_ON_ONCE(atomic_read(&wq->nr_pwqs_to_flush));
		atomic_set(&wq->nr_pwqs_to_flush, 1);
	}
	for_each_pwq(pwq, wq) {
		worker_pool *pool = pwq->pool;
		raw_spin_lock_irq(&pool->lock);
		if (flush_color >= 0) {
			WARN_ON_ONCE(pwq->flush_color != -1);
			if (pwq->nr_in_flight[flush_color]) {
				pwq->flush_color = flush_color;
				atomic_inc(&wq->nr_pwqs_to_flush);
				wait = true;
			}
		}
		if (work_color >= 0) {
			WARN_ON_ONCE(work_color != work_next_color(pwq->work_color));
			pwq->work_color = work_color;
		}
		raw_spin_unlock_irq(&pool->lock);
	}
	if (flush_color >= 0 && atomic_dec_and_test(&wq->nr_pwqs_to_flush))
		complete(&wq->first_flusher->done);
	return wait;
}

} // namespace

bool flush_work(work_struct *work) { return __flush_work(work, false); }

void flush_workqueue(workqueue_struct *wq)
{
	if (WARN_ON(!wq_online))
		return;
	wq_flusher this_flusher;
	INIT_LIST_HEAD(&this_flusher.list);
	this_flusher.flush_color = -1;
	init_completion(&this_flusher.done);

	mutex_lock(&wq->mutex);
	int next_color = work_next_color(wq->work_color);
	if (next_color != wq->flush_color) {
		WARN_ON_ONCE(!list_empty(&wq->flusher_overflow));
		this_flusher.flush_color = wq->work_color;
		wq->work_color = next_color;
		if (!wq->first_flusher) {
			WARN_ON_ONCE(wq->flush_color != this_flusher.flush_color);
			wq->first_flusher = &this_flusher;
			if (!flush_workqueue_prep_pwqs(wq, wq->flush_color, wq->work_color)) {
				// Nothing in flight of that colour: done.
				wq->flush_color = next_color;
				wq->first_flusher = nullptr;
				goto out_unlock;
			}
		} else {
			WARN_ON_ONCE(wq->flush_color == this_flusher.flush_color);
			list_add_tail(&this_flusher.list, &wq->flusher_queue);
			flush_workqueue_prep_pwqs(wq, -1, wq->work_color);
		}
	} else {
		// Every colour is in use: wait for one on the overflow list.
		list_add_tail(&this_flusher.list, &wq->flusher_overflow);
	}
	check_flush_dependency(wq, nullptr);
	mutex_unlock(&wq->mutex);

	wait_for_completion(&this_flusher.done);

	if (READ_ONCE(wq->first_flusher) != &this_flusher)
		return;
	mutex_lock(&wq->mutex);
	if (wq->first_flusher != &this_flusher)
		goto out_unlock;
	WRITE_ONCE(wq->first_flusher, nullptr);
	WARN_ON_ONCE(!list_empty(&this_flusher.list));
	WARN_ON_ONCE(wq->flush_color != this_flusher.flush_color);

	for (;;) {
		wq_flusher *next, *tmp;
		list_for_each_entry_safe(next, tmp, &wq->flusher_queue, list) {
			if (next->flush_color != wq->flush_color)
				break;
			list_del_init(&next->list);
			complete(&next->done);
		}
		WARN_ON_ONCE(!list_empty(&wq->flusher_overflow) && wq->flush_color != work_next_color(wq->work_color));
		wq->flush_color = work_next_color(wq->flush_color);

		if (!list_empty(&wq->flusher_overflow)) {
			list_for_each_entry(tmp, &wq->flusher_overflow, list)
				tmp->flush_color = wq->work_color;
			wq->work_color = work_next_color(wq->work_color);
			list_splice_tail_init(&wq->flusher_overflow, &wq->flusher_queue);
			flush_workqueue_prep_pwqs(wq, -1, wq->work_color);
		}
		if (list_empty(&wq->flusher_queue)) {
			WARN_ON_ONCE(wq->flush_color != wq->work_color);
			break;
		}
		WARN_ON_ONCE(wq->flush_color == wq->work_color);
		next = list_first_entry(&wq->flusher_queue, wq_flusher, list);
		WARN_ON_ONCE(wq->flush_color != next->flush_color);
		list_del_init(&next->list);
		wq->first_flusher = next;
		if (flush_workqueue_prep_pwqs(wq, wq->flush_color, -1))
			break;
		wq->first_flusher = nullptr;
	}
out_unlock:
	mutex_unlock(&wq->mutex);
}

void drain_workqueue(workqueue_struct *wq)
{
	unsigned int flush_cnt = 0;
	mutex_lock(&wq->mutex);
	if (!wq->nr_drainers++)
		wq->flags |= __WQ_DRAINING;
	mutex_unlock(&wq->mutex);
reflush:
	flush_workqueue(wq);
	mutex_lock(&wq->mutex);
	pool_workqueue *pwq;
	for_each_pwq(pwq, wq) {
		raw_spin_lock_irq(&pwq->pool->lock);
		bool drained = !pwq->nr_active && list_empty(&pwq->inactive_works);
		raw_spin_unlock_irq(&pwq->pool->lock);
		if (drained)
			continue;
		if (++flush_cnt == 10 || (flush_cnt % 100 == 0 && flush_cnt <= 1000))
			pr_warn("workqueue %s: %s() isn't complete after %u tries\n", wq->name, "drain_workqueue",
				flush_cnt);
		mutex_unlock(&wq->mutex);
		goto reflush;
	}
	if (!--wq->nr_drainers)
		wq->flags &= ~__WQ_DRAINING;
	mutex_unlock(&wq->mutex);
}

bool flush_delayed_work(delayed_work *dwork)
{
	local_irq_disable();
	if (del_timer_sync(&dwork->timer))
		__queue_work(dwork->cpu, dwork->wq, &dwork->work);
	local_irq_enable();
	return flush_work(&dwork->work);
}

bool flush_rcu_work(rcu_work *rwork)
{
	if (test_bit(WORK_STRUCT_PENDING_BIT, work_data_bits(&rwork->work))) {
		rcu_barrier();
		flush_work(&rwork->work);
		return true;
	}
	return flush_work(&rwork->work);
}

// ---------------------------------------------------------------------------
// Cancelling.

namespace {

int try_to_grab_pending(work_struct *work, bool is_dwork, unsigned long *flags)
{
	local_irq_save(*flags);
	if (is_dwork) {
		delayed_work *dwork = to_delayed_work(work);
		if (likely(del_timer(&dwork->timer)))
			return 1;
	}
	if (!test_and_set_bit(WORK_STRUCT_PENDING_BIT, work_data_bits(work)))
		return 0;

	rcu_read_lock();
	worker_pool *pool = get_work_pool(work);
	if (pool) {
		raw_spin_lock(&pool->lock);
		pool_workqueue *pwq = get_work_pwq(work);
		if (pwq && pwq->pool == pool) {
			// Activate first, so that barriers linked behind it are
			// accounted as active items.
			if (*work_data_bits(work) & WORK_STRUCT_INACTIVE)
				pwq_activate_inactive_work(work);
			list_del_init(&work->entry);
			pwq_dec_nr_in_flight(pwq, *work_data_bits(work));
			set_work_pool_and_keep_pending(work, pool->id);
			raw_spin_unlock(&pool->lock);
			rcu_read_unlock();
			return 1;
		}
		raw_spin_unlock(&pool->lock);
	}
	rcu_read_unlock();
	local_irq_restore(*flags);
	if (work_is_canceling(work))
		return -ENOENT;
	cpu_relax();
	return -EAGAIN;
}

int cwt_wakefn(wait_queue_entry *wait, unsigned int mode, int sync, void *key)
{
	cwt_wait *cwait = container_of(wait, cwt_wait, wait);
	if (cwait->work != key)
		return 0;
	return autoremove_wake_function(wait, mode, sync, key);
}

bool __cancel_work_timer(work_struct *work, bool is_dwork)
{
	unsigned long flags;
	int ret;
	do {
		ret = try_to_grab_pending(work, is_dwork, &flags);
		if (unlikely(ret == -ENOENT)) {
			// Another task is cancelling it: wait for that to finish.
			cwt_wait cwait;
			init_wait_entry(&cwait.wait, 0);
			cwait.wait.func = cwt_wakefn;
			cwait.work = work;
			prepare_to_wait_exclusive(&cancel_waitq, &cwait.wait, TASK_UNINTERRUPTIBLE);
			if (work_is_canceling(work))
				schedule();
			finish_wait(&cancel_waitq, &cwait.wait);
		}
	} while (unlikely(ret < 0));

	mark_work_canceling(work);
	local_irq_restore(flags);
	if (wq_online)
		__flush_work(work, true);
	clear_work_data(work);
	smp_mb();
	if (waitqueue_active(&cancel_waitq))
		__wake_up(&cancel_waitq, TASK_NORMAL, 1, work);
	return ret;
}

} // namespace

bool cancel_work_sync(work_struct *work) { return __cancel_work_timer(work, false); }
bool cancel_delayed_work_sync(delayed_work *dwork) { return __cancel_work_timer(&dwork->work, true); }

bool cancel_delayed_work(delayed_work *dwork)
{
	unsigned long flags;
	int ret;
	do {
		ret = try_to_grab_pending(&dwork->work, true, &flags);
	} while (unlikely(ret == -EAGAIN));
	if (unlikely(ret < 0))
		return false;
	set_work_pool_and_clear_pending(&dwork->work, get_work_pool_id(&dwork->work));
	local_irq_restore(flags);
	return ret;
}

bool mod_delayed_work_on(int cpu, workqueue_struct *wq, delayed_work *dwork, unsigned long delay)
{
	unsigned long flags;
	int ret;
	do {
		ret = try_to_grab_pending(&dwork->work, true, &flags);
	} while (unlikely(ret == -EAGAIN));
	if (likely(ret >= 0)) {
		__queue_delayed_work(cpu, wq, dwork, delay);
		local_irq_restore(flags);
	}
	return ret != 0; // -ENOENT: somebody is cancelling it, counted as pending
}

// ---------------------------------------------------------------------------
// Attributes and concurrency limits.

workqueue_attrs *alloc_workqueue_attrs()
{
	auto *attrs = (workqueue_attrs *)kzalloc(sizeof(workqueue_attrs), GFP_KERNEL);
	if (attrs)
		cpumask_copy(&attrs->cpumask, cpu_possible_mask);
	return attrs;
}

void free_workqueue_attrs(workqueue_attrs *attrs) { kfree(attrs); }

int apply_workqueue_attrs(workqueue_struct *wq, const workqueue_attrs *attrs)
{
	mutex_lock(&wq_pool_mutex);
	int ret = apply_workqueue_attrs_locked(wq, attrs);
	mutex_unlock(&wq_pool_mutex);
	return ret;
}

void workqueue_set_max_active(workqueue_struct *wq, int max_active)
{
	if (WARN_ON(wq->flags & __WQ_ORDERED_EXPLICIT))
		return;
	max_active = wq_clamp_max_active(max_active, wq->flags, wq->name);
	mutex_lock(&wq->mutex);
	wq->flags &= ~__WQ_ORDERED;
	wq->saved_max_active = max_active;
	pool_workqueue *pwq;
	for_each_pwq(pwq, wq)
		pwq_adjust_max_active(pwq);
	mutex_unlock(&wq->mutex);
}

int workqueue_set_unbound_cpumask(cpumask_t *cpumask)
{
	cpumask_and(cpumask, cpumask, cpu_possible_mask);
	if (cpumask_empty(cpumask))
		return -EINVAL;
	int ret = 0;
	cpus_read_lock();
	mutex_lock(&wq_pool_mutex);
	if (!cpumask_equal(cpumask, &wq_unbound_cpumask)) {
		cpumask_t saved;
		cpumask_copy(&saved, &wq_unbound_cpumask);
		cpumask_copy(&wq_unbound_cpumask, cpumask);
		LIST_HEAD(ctxs);
		workqueue_struct *wq;
		list_for_each_entry(wq, &workqueues, list) {
			if (!(wq->flags & WQ_UNBOUND) || (wq->flags & __WQ_ORDERED))
				continue;
			apply_wqattrs_ctx *ctx = apply_wqattrs_prepare(wq, wq->unbound_attrs);
			if (!ctx) {
				ret = -ENOMEM;
				break;
			}
			list_add_tail(&ctx->list, &ctxs);
		}
		apply_wqattrs_ctx *ctx, *n;
		list_for_each_entry_safe(ctx, n, &ctxs, list) {
			if (!ret)
				apply_wqattrs_commit(ctx);
			apply_wqattrs_cleanup(ctx);
		}
		if (ret)
			cpumask_copy(&wq_unbound_cpumask, &saved);
	}
	mutex_unlock(&wq_pool_mutex);
	cpus_read_unlock();
	return ret;
}

// Every queue's limit follows the freezing state; wq_pool_mutex held.
static void adjust_all_max_active()
{
	workqueue_struct *wq;
	list_for_each_entry(wq, &workqueues, list) {
		mutex_lock(&wq->mutex);
		pool_workqueue *pwq;
		for_each_pwq(pwq, wq)
			pwq_adjust_max_active(pwq);
		mutex_unlock(&wq->mutex);
	}
}

void freeze_workqueues_begin()
{
	mutex_lock(&wq_pool_mutex);
	WARN_ON_ONCE(workqueue_freezing);
	workqueue_freezing = true;
	adjust_all_max_active();
	mutex_unlock(&wq_pool_mutex);
}

bool freeze_workqueues_busy()
{
	bool busy = false;
	mutex_lock(&wq_pool_mutex);
	WARN_ON_ONCE(!workqueue_freezing);
	workqueue_struct *wq;
	list_for_each_entry(wq, &workqueues, list) {
		if (!(wq->flags & WQ_FREEZABLE))
			continue;
		rcu_read_lock();
		pool_workqueue *pwq;
		for_each_pwq(pwq, wq) {
			WARN_ON_ONCE(pwq->nr_active < 0);
			if (pwq->nr_active) {
				busy = true;
				break;
			}
		}
		rcu_read_unlock();
		if (busy)
			break;
	}
	mutex_unlock(&wq_pool_mutex);
	return busy;
}

void thaw_workqueues()
{
	mutex_lock(&wq_pool_mutex);
	if (workqueue_freezing) {
		workqueue_freezing = false;
		adjust_all_max_active();
	}
	mutex_unlock(&wq_pool_mutex);
}

// ---------------------------------------------------------------------------
// Creation and destruction.

workqueue_struct *alloc_workqueue(const char *fmt, unsigned int flags, int max_active, ...)
{
	if ((flags & WQ_UNBOUND) && max_active == 1)
		flags |= __WQ_ORDERED;
	if ((flags & WQ_POWER_EFFICIENT) && wq_power_efficient)
		flags |= WQ_UNBOUND;

	auto *wq = (workqueue_struct *)kzalloc(sizeof(workqueue_struct), GFP_KERNEL);
	if (!wq)
		return nullptr;
	if (flags & WQ_UNBOUND) {
		wq->unbound_attrs = alloc_workqueue_attrs();
		if (!wq->unbound_attrs) {
			kfree(wq);
			return nullptr;
		}
	}
	va_list args;
	va_start(args, max_active);
	vsnprintf(wq->name, sizeof(wq->name), fmt, args);
	va_end(args);

	max_active = max_active ?: WQ_DFL_ACTIVE;
	max_active = wq_clamp_max_active(max_active, flags, wq->name);

	wq->flags = flags;
	wq->saved_max_active = max_active;
	mutex_init(&wq->mutex);
	atomic_set(&wq->nr_pwqs_to_flush, 0);
	INIT_LIST_HEAD(&wq->pwqs);
	INIT_LIST_HEAD(&wq->flusher_queue);
	INIT_LIST_HEAD(&wq->flusher_overflow);
	INIT_LIST_HEAD(&wq->maydays);
	INIT_LIST_HEAD(&wq->list);

	if (alloc_and_link_pwqs(wq) < 0) {
		free_workqueue_attrs(wq->unbound_attrs);
		kfree(wq);
		return nullptr;
	}
	if ((wq_online && init_rescuer(wq) < 0) || ((wq->flags & WQ_SYSFS) && workqueue_sysfs_register(wq))) {
		destroy_workqueue(wq);
		return nullptr;
	}

	mutex_lock(&wq_pool_mutex);
	mutex_lock(&wq->mutex);
	pool_workqueue *pwq;
	for_each_pwq(pwq, wq)
		pwq_adjust_max_active(pwq);
	mutex_unlock(&wq->mutex);
	list_add_tail_rcu(&wq->list, &workqueues);
	mutex_unlock(&wq_pool_mutex);
	return wq;
}

namespace {

void show_pwq(pool_workqueue *pwq);

bool pwq_busy(pool_workqueue *pwq)
{
	for (int i = 0; i < WORK_NR_COLORS; i++)
		if (pwq->nr_in_flight[i])
			return true;
	if (pwq != pwq->wq->dfl_pwq && pwq->refcnt > 1)
		return true;
	return pwq->nr_active || !list_empty(&pwq->inactive_works);
}

} // namespace

void destroy_workqueue(workqueue_struct *wq)
{
	drain_workqueue(wq);

	if (wq->rescuer) {
		worker *rescuer = wq->rescuer;
		raw_spin_lock_irq(&wq_mayday_lock);
		wq->rescuer = nullptr;
		raw_spin_unlock_irq(&wq_mayday_lock);
		// The rescuer empties the mayday list before it stops.
		kthread_stop(rescuer->task);
		kfree(rescuer);
	}

	mutex_lock(&wq_pool_mutex);
	mutex_lock(&wq->mutex);
	pool_workqueue *pwq;
	for_each_pwq(pwq, wq) {
		raw_spin_lock_irq(&pwq->pool->lock);
		if (WARN_ON(pwq_busy(pwq))) {
			pr_warn("%s: %s has the following busy pwq\n", "destroy_workqueue", wq->name);
			show_pwq(pwq);
			raw_spin_unlock_irq(&pwq->pool->lock);
			mutex_unlock(&wq->mutex);
			mutex_unlock(&wq_pool_mutex);
			show_workqueue_state();
			return;
		}
		raw_spin_unlock_irq(&pwq->pool->lock);
	}
	mutex_unlock(&wq->mutex);

	if (!list_empty(&wq->list))
		list_del_rcu(&wq->list);
	mutex_unlock(&wq_pool_mutex);

	if (!(wq->flags & WQ_UNBOUND)) {
		call_rcu(&wq->rcu, rcu_free_wq);
	} else {
		// The release of the last pwq frees the workqueue.
		pwq = wq->numa_pwq_tbl[0];
		RCU_INIT_POINTER(wq->numa_pwq_tbl[0], nullptr);
		put_pwq_unlocked(pwq);
		pwq = wq->dfl_pwq;
		wq->dfl_pwq = nullptr;
		put_pwq_unlocked(pwq);
	}
}

// ---------------------------------------------------------------------------
// State dump and worker names.

namespace {

void pr_cont_pool_info(worker_pool *pool)
{
	pr_cont(" cpus=%*pbl", nr_cpumask_bits, cpumask_bits(&pool->attrs->cpumask));
	if (pool->node != -1)
		pr_cont(" node=%d", pool->node);
	pr_cont(" flags=0x%x nice=%d", pool->flags, pool->attrs->nice);
}

void pr_cont_work(bool comma, work_struct *work)
{
	if (work->func == wq_barrier_func) {
		wq_barrier *barr = container_of(work, wq_barrier, work);
		pr_cont("%s BAR(%d)", comma ? "," : "", task_pid(barr->task));
	} else {
		pr_cont("%s %ps", comma ? "," : "", (void *)work->func);
	}
}

// Pool lock held.
void show_pwq(pool_workqueue *pwq)
{
	worker_pool *pool = pwq->pool;
	pr_info("  pwq %d:", pool->id);
	pr_cont_pool_info(pool);
	pr_cont(" active=%d/%d refcnt=%d%s\n", pwq->nr_active, pwq->max_active, pwq->refcnt,
		!list_empty(&pwq->mayday_node) ? " MAYDAY" : "");

	bool has_in_flight = false;
	worker *w;
	for (auto &bucket : pool->busy_hash)
		hlist_for_each_entry(w, &bucket, hentry)
			if (w->current_pwq == pwq)
				has_in_flight = true;
	if (has_in_flight) {
		bool comma = false;
		pr_info("    in-flight:");
		for (auto &bucket : pool->busy_hash) {
			hlist_for_each_entry(w, &bucket, hentry) {
				if (w->current_pwq != pwq)
					continue;
				pr_cont("%s %d%s:%ps", comma ? "," : "", task_pid(w->task),
					w->rescue_wq ? "(RESCUER)" : "", (void *)w->current_func);
				work_struct *work;
				list_for_each_entry(work, &w->scheduled, entry)
					pr_cont_work(false, work);
				comma = true;
			}
		}
		pr_cont("\n");
	}

	work_struct *work;
	bool has_pending = false;
	list_for_each_entry(work, &pool->worklist, entry)
		if (get_work_pwq(work) == pwq)
			has_pending = true;
	if (has_pending) {
		bool comma = false;
		pr_info("    pending:");
		list_for_each_entry(work, &pool->worklist, entry) {
			if (get_work_pwq(work) != pwq)
				continue;
			pr_cont_work(comma, work);
			comma = !(*work_data_bits(work) & WORK_STRUCT_LINKED);
		}
		pr_cont("\n");
	}
	if (!list_empty(&pwq->inactive_works)) {
		bool comma = false;
		pr_info("    inactive:");
		list_for_each_entry(work, &pwq->inactive_works, entry) {
			pr_cont_work(comma, work);
			comma = !(*work_data_bits(work) & WORK_STRUCT_LINKED);
		}
		pr_cont("\n");
	}
}

int show_pool_fn(int, void *p, void *)
{
	auto *pool = (worker_pool *)p;
	unsigned long flags;
	raw_spin_lock_irqsave(&pool->lock, flags);
	if (pool->nr_workers != pool->nr_idle) {
		pr_info("pool %d:", pool->id);
		pr_cont_pool_info(pool);
		pr_cont(" hung=%us workers=%d", jiffies_to_msecs(jiffies - pool->watchdog_ts) / 1000,
			pool->nr_workers);
		if (pool->manager)
			pr_cont(" manager: %d", task_pid(pool->manager->task));
		bool first = true;
		worker *w;
		list_for_each_entry(w, &pool->idle_list, entry) {
			pr_cont(" %s%d", first ? "idle: " : "", task_pid(w->task));
			first = false;
		}
		pr_cont("\n");
	}
	raw_spin_unlock_irqrestore(&pool->lock, flags);
	wq_watchdog_touch((int)raw_smp_processor_id());
	return 0;
}

} // namespace

void show_workqueue_state()
{
	rcu_read_lock();
	pr_info("Showing busy workqueues and worker pools:\n");
	workqueue_struct *wq;
	list_for_each_entry_rcu(wq, &workqueues, list) {
		pool_workqueue *pwq;
		bool idle = true;
		for_each_pwq(pwq, wq) {
			if (pwq->nr_active || !list_empty(&pwq->inactive_works)) {
				idle = false;
				break;
			}
		}
		if (idle)
			continue;
		pr_info("workqueue %s: flags=0x%x\n", wq->name, wq->flags);
		for_each_pwq(pwq, wq) {
			unsigned long flags;
			raw_spin_lock_irqsave(&pwq->pool->lock, flags);
			if (pwq->nr_active || !list_empty(&pwq->inactive_works))
				show_pwq(pwq);
			raw_spin_unlock_irqrestore(&pwq->pool->lock, flags);
			wq_watchdog_touch((int)raw_smp_processor_id());
		}
	}
	idr_for_each(&worker_pool_idr, show_pool_fn, nullptr);
	rcu_read_unlock();
}

void print_worker_info(const char *log_lvl, task_struct *task)
{
	if (!(task->flags & TF_WQ_WORKER))
		return;
	work_func_t fn = nullptr;
	char name[WQ_NAME_LEN] = {};
	char desc[WORKER_DESC_LEN] = {};
	pool_workqueue *pwq = nullptr;
	workqueue_struct *wq = nullptr;
	// The task may be exiting or its worker freed: read without trusting.
	worker *w = (worker *)kthread_probe_data(task);
	if (!w)
		return;
	copy_from_kernel_nofault(&fn, &w->current_func, sizeof(fn));
	copy_from_kernel_nofault(&pwq, &w->current_pwq, sizeof(pwq));
	if (pwq)
		copy_from_kernel_nofault(&wq, &pwq->wq, sizeof(wq));
	if (wq)
		copy_from_kernel_nofault(name, wq->name, sizeof(name) - 1);
	copy_from_kernel_nofault(desc, w->desc, sizeof(desc) - 1);
	if (fn || name[0] || desc[0]) {
		printk("%sWorkqueue: %s %ps", log_lvl, name, (void *)fn);
		if (strcmp(name, desc))
			pr_cont(" (%s)", desc);
		pr_cont("\n");
	}
}

void wq_worker_comm(char *buf, size_t size, task_struct *task)
{
	size_t off = strscpy(buf, task->comm, size);
	if ((ssize_t)off < 0)
		return;
	mutex_lock(&wq_pool_attach_mutex);
	if (task->flags & TF_WQ_WORKER) {
		auto *w = (worker *)kthread_data(task);
		worker_pool *pool = w->pool;
		if (pool) {
			raw_spin_lock_irq(&pool->lock);
			if (w->desc[0]) {
				if (w->current_work)
					scnprintf(buf + off, size - off, "+%s", w->desc);
				else
					scnprintf(buf + off, size - off, "-%s", w->desc);
			}
			raw_spin_unlock_irq(&pool->lock);
		}
	}
	mutex_unlock(&wq_pool_attach_mutex);
}

// ---------------------------------------------------------------------------
// CPU hotplug.

int workqueue_prepare_cpu(unsigned int cpu)
{
	for_each_cpu_worker_pool(pool, (int)cpu) {
		if (pool->nr_workers)
			continue;
		if (!create_worker(pool))
			return -ENOMEM;
	}
	return 0;
}

namespace {

void unbind_workers(int cpu)
{
	for_each_cpu_worker_pool(pool, cpu) {
		mutex_lock(&wq_pool_attach_mutex);
		raw_spin_lock_irq(&pool->lock);
		worker *w;
		list_for_each_entry(w, &pool->workers, node)
			w->flags |= WORKER_UNBOUND;
		pool->flags |= POOL_DISASSOCIATED;
		raw_spin_unlock_irq(&pool->lock);
		list_for_each_entry(w, &pool->workers, node) {
			kthread_set_per_cpu(w->task, -1);
			WARN_ON_ONCE(set_cpus_allowed_ptr(w->task, cpu_possible_mask) < 0);
		}
		mutex_unlock(&wq_pool_attach_mutex);
		// Let the scheduler hooks running elsewhere see WORKER_UNBOUND
		// before nr_running is reset.
		schedule();
		atomic_set(&pool->nr_running, 0);
		raw_spin_lock_irq(&pool->lock);
		if (need_more_worker(pool))
			wake_up_worker(pool);
		raw_spin_unlock_irq(&pool->lock);
	}
}

// Attach mutex held.
void rebind_workers(worker_pool *pool)
{
	worker *w;
	list_for_each_entry(w, &pool->workers, node) {
		kthread_set_per_cpu(w->task, pool->cpu);
		WARN_ON_ONCE(set_cpus_allowed_ptr(w->task, &pool->attrs->cpumask) < 0);
	}
	raw_spin_lock_irq(&pool->lock);
	pool->flags &= ~POOL_DISASSOCIATED;
	list_for_each_entry(w, &pool->workers, node) {
		unsigned int worker_flags = w->flags;
		// Idle workers migrate back when they wake.
		if (worker_flags & WORKER_IDLE)
			wake_up_process(w->task);
		WARN_ON_ONCE(!(worker_flags & WORKER_UNBOUND));
		worker_flags |= WORKER_REBOUND;
		worker_flags &= ~WORKER_UNBOUND;
		WRITE_ONCE(w->flags, worker_flags);
	}
	raw_spin_unlock_irq(&pool->lock);
}

// Attach mutex held.
void restore_unbound_workers_cpumask(worker_pool *pool, int cpu)
{
	if (!cpumask_test_cpu((unsigned int)cpu, &pool->attrs->cpumask))
		return;
	cpumask_t mask;
	cpumask_and(&mask, &pool->attrs->cpumask, cpu_online_mask);
	worker *w;
	list_for_each_entry(w, &pool->workers, node)
		WARN_ON_ONCE(set_cpus_allowed_ptr(w->task, &mask) < 0);
}

} // namespace

int workqueue_online_cpu(unsigned int cpu)
{
	mutex_lock(&wq_pool_mutex);
	int id;
	worker_pool *pool;
	for (id = 0; (pool = (worker_pool *)idr_get_next(&worker_pool_idr, &id)) != nullptr; id++) {
		mutex_lock(&wq_pool_attach_mutex);
		if (pool->cpu == (int)cpu)
			rebind_workers(pool);
		else if (pool->cpu < 0)
			restore_unbound_workers_cpumask(pool, (int)cpu);
		mutex_unlock(&wq_pool_attach_mutex);
	}
	mutex_unlock(&wq_pool_mutex);
	return 0;
}

int workqueue_offline_cpu(unsigned int cpu)
{
	if (WARN_ON(cpu != smp_processor_id()))
		return -1;
	unbind_workers((int)cpu);
	return 0;
}

// ---------------------------------------------------------------------------
// Watchdog.

namespace {

constinit unsigned long wq_watchdog_thresh = 30;
constinit timer_list wq_watchdog_timer = {};
constinit unsigned long wq_watchdog_touched = INITIAL_JIFFIES;
DEFINE_PER_CPU(unsigned long, wq_watchdog_touched_cpu);

void wq_watchdog_reset_touched()
{
	wq_watchdog_touched = jiffies;
	int cpu;
	for_each_possible_cpu(cpu)
		*per_cpu_ptr(&wq_watchdog_touched_cpu, (unsigned int)cpu) = jiffies;
}

struct watchdog_scan {
	unsigned long thresh;
	bool lockup_detected;
};

int wq_watchdog_check_pool(int, void *p, void *arg)
{
	auto *pool = (worker_pool *)p;
	auto *scan = (watchdog_scan *)arg;
	if (list_empty(&pool->worklist))
		return 0;
	unsigned long pool_ts = READ_ONCE(pool->watchdog_ts);
	unsigned long touched = pool->cpu >= 0
		? READ_ONCE(*per_cpu_ptr(&wq_watchdog_touched_cpu, (unsigned int)pool->cpu))
		: READ_ONCE(wq_watchdog_touched);
	unsigned long ts = time_after(pool_ts, touched) ? pool_ts : touched;
	if (time_after(jiffies, ts + scan->thresh)) {
		scan->lockup_detected = true;
		pr_emerg("BUG: workqueue lockup - pool");
		pr_cont_pool_info(pool);
		pr_cont(" stuck for %us!\n", jiffies_to_msecs(jiffies - pool_ts) / 1000);
	}
	return 0;
}

void wq_watchdog_timer_fn(timer_list *)
{
	watchdog_scan scan = {READ_ONCE(wq_watchdog_thresh) * HZ, false};
	if (!scan.thresh)
		return;
	rcu_read_lock();
	idr_for_each(&worker_pool_idr, wq_watchdog_check_pool, &scan);
	rcu_read_unlock();
	if (scan.lockup_detected)
		show_workqueue_state();
	wq_watchdog_reset_touched();
	mod_timer(&wq_watchdog_timer, jiffies + scan.thresh);
}

void wq_watchdog_set_thresh(unsigned long thresh)
{
	wq_watchdog_thresh = 0;
	del_timer_sync(&wq_watchdog_timer);
	if (thresh) {
		wq_watchdog_thresh = thresh;
		wq_watchdog_reset_touched();
		mod_timer(&wq_watchdog_timer, jiffies + thresh * HZ);
	}
}

int wq_watchdog_param_set_thresh(const char *val, const kernel_param *)
{
	unsigned long thresh;
	int ret = kstrtoul(val, 0, &thresh);
	if (ret)
		return ret;
	if (system_wq)
		wq_watchdog_set_thresh(thresh);
	else
		wq_watchdog_thresh = thresh;
	return 0;
}

constexpr kernel_param_ops wq_watchdog_thresh_ops = {0, wq_watchdog_param_set_thresh, param_get_ulong, nullptr};

} // namespace

void wq_watchdog_touch(int cpu)
{
	if (cpu >= 0)
		WRITE_ONCE(*per_cpu_ptr(&wq_watchdog_touched_cpu, (unsigned int)cpu), jiffies);
	WRITE_ONCE(wq_watchdog_touched, jiffies);
}

#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "workqueue."
module_param_cb(watchdog_thresh, &wq_watchdog_thresh_ops, &wq_watchdog_thresh, 0644);
module_param_named(disable_numa, wq_disable_numa, bool, 0444);
module_param_named(power_efficient, wq_power_efficient, bool, 0444);
module_param_named(debug_force_rr_cpu, wq_debug_force_rr_cpu, bool, 0644);

// ---------------------------------------------------------------------------
// Boot.

void workqueue_init_early()
{
	int std_nice[NR_STD_WORKER_POOLS] = {0, HIGHPRI_NICE_LEVEL};

	cpumask_copy(&wq_unbound_cpumask, housekeeping_cpumask(HK_FLAG_WQ | HK_FLAG_DOMAIN));
	pwq_cache = kmem_cache_create("pool_workqueue", sizeof(pool_workqueue), alignof(pool_workqueue), 0,
				      nullptr);
	BUG_ON(!pwq_cache);

	int cpu;
	for_each_possible_cpu(cpu) {
		int i = 0;
		for_each_cpu_worker_pool(pool, cpu) {
			BUG_ON(init_worker_pool(pool));
			pool->cpu = cpu;
			cpumask_clear(&pool->attrs->cpumask);
			cpumask_set_cpu((unsigned int)cpu, &pool->attrs->cpumask);
			pool->attrs->nice = std_nice[i++];
			pool->node = 0;
			mutex_lock(&wq_pool_mutex);
			BUG_ON(worker_pool_assign_id(pool));
			mutex_unlock(&wq_pool_mutex);
		}
	}
	for (int i = 0; i < NR_STD_WORKER_POOLS; i++) {
		workqueue_attrs *attrs;
		BUG_ON(!(attrs = alloc_workqueue_attrs()));
		attrs->nice = std_nice[i];
		unbound_std_wq_attrs[i] = attrs;
		BUG_ON(!(attrs = alloc_workqueue_attrs()));
		attrs->nice = std_nice[i];
		attrs->no_numa = true;
		ordered_wq_attrs[i] = attrs;
	}

	system_wq = alloc_workqueue("events", 0, 0);
	system_highpri_wq = alloc_workqueue("events_highpri", WQ_HIGHPRI, 0);
	system_long_wq = alloc_workqueue("events_long", 0, 0);
	system_unbound_wq = alloc_workqueue("events_unbound", WQ_UNBOUND,
					    wq_max_active_limit(WQ_UNBOUND, num_possible_cpus()));
	system_freezable_wq = alloc_workqueue("events_freezable", WQ_FREEZABLE, 0);
	system_power_efficient_wq = alloc_workqueue("events_power_efficient", WQ_POWER_EFFICIENT, 0);
	system_freezable_power_efficient_wq =
		alloc_workqueue("events_freezable_power_efficient", WQ_FREEZABLE | WQ_POWER_EFFICIENT, 0);
	BUG_ON(!system_wq || !system_highpri_wq || !system_long_wq || !system_unbound_wq || !system_freezable_wq ||
	       !system_power_efficient_wq || !system_freezable_power_efficient_wq);
}

void workqueue_init()
{
	mutex_lock(&wq_pool_mutex);
	int cpu;
	for_each_possible_cpu(cpu)
		for_each_cpu_worker_pool(pool, cpu)
			pool->node = 0;
	workqueue_struct *wq;
	list_for_each_entry(wq, &workqueues, list) {
		WARN(init_rescuer(wq), "workqueue: failed to create early rescuer for %s", wq->name);
	}
	mutex_unlock(&wq_pool_mutex);

	for_each_online_cpu(cpu) {
		for_each_cpu_worker_pool(pool, cpu) {
			pool->flags &= ~POOL_DISASSOCIATED;
			BUG_ON(!create_worker(pool));
		}
	}
	for (auto &bucket : unbound_pool_hash) {
		worker_pool *pool;
		hlist_for_each_entry(pool, &bucket, hash_node)
			BUG_ON(!create_worker(pool));
	}
	wq_online = true;

	timer_setup(&wq_watchdog_timer, wq_watchdog_timer_fn, TIMER_DEFERRABLE);
	wq_watchdog_set_thresh(wq_watchdog_thresh);
}

} // namespace zorka
