// Kernel threads: created by kthreadd on behalf of a requester, born asleep,
// stopped and parked on request; and kernel-thread workers running work
// items one at a time.
#pragma once

#include <zorka/err.h>
#include <zorka/list.h>
#include <zorka/sched.h>
#include <zorka/spinlock.h>
#include <zorka/wait.h>

namespace zorka {

[[gnu::format(printf, 4, 5)]] task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data,
								 int node, const char *namefmt, ...);
#define kthread_create(threadfn, data, namefmt, ...) \
	::zorka::kthread_create_on_node(threadfn, data, -1, namefmt, ##__VA_ARGS__)
task_struct *kthread_create_on_cpu(int (*threadfn)(void *data), void *data, unsigned int cpu,
				   const char *namefmt);

// Create and wake.
#define kthread_run(threadfn, data, namefmt, ...)                                          \
	({                                                                                 \
		::zorka::task_struct *__k = kthread_create(threadfn, data, namefmt, ##__VA_ARGS__); \
		if (!IS_ERR(__k))                                                          \
			::zorka::wake_up_process(__k);                                     \
		__k;                                                                       \
	})

void kthread_bind(task_struct *k, unsigned int cpu);
void kthread_bind_mask(task_struct *k, const cpumask_t *mask);
int kthread_stop(task_struct *k);
bool kthread_should_stop();
bool kthread_should_park();
bool __kthread_should_park(task_struct *k);
int kthread_park(task_struct *k);
void kthread_unpark(task_struct *k);
void kthread_parkme();
void *kthread_data(task_struct *k);
void *kthread_probe_data(task_struct *k);
int (*kthread_func(task_struct *k))(void *);
void kthread_set_per_cpu(task_struct *k, int cpu);
bool kthread_is_per_cpu(task_struct *k);
bool set_kthread_struct(task_struct *p);
void free_kthread_struct(task_struct *k);
int tsk_fork_get_node(task_struct *tsk);
int kthreadd(void *unused);
extern task_struct *kthreadd_task;

// Workers.
constexpr unsigned int KTW_FREEZABLE = 1;

struct kthread_work;
using kthread_work_func_t = void (*)(kthread_work *work);

struct kthread_worker {
	unsigned int flags;
	raw_spinlock_t lock;
	list_head work_list;
	list_head delayed_work_list;
	task_struct *task;
	kthread_work *current_work;
};

struct kthread_work {
	list_head node;
	kthread_work_func_t func;
	kthread_worker *worker;
	int canceling;
};

inline void kthread_init_work(kthread_work *work, kthread_work_func_t fn)
{
	INIT_LIST_HEAD(&work->node);
	work->func = fn;
	work->worker = nullptr;
	work->canceling = 0;
}

void __kthread_init_worker(kthread_worker *worker, const char *name, void *key);
inline void kthread_init_worker(kthread_worker *worker) { __kthread_init_worker(worker, nullptr, nullptr); }
int kthread_worker_fn(void *worker_ptr);
[[gnu::format(printf, 2, 3)]] kthread_worker *kthread_create_worker(unsigned int flags, const char namefmt[], ...);
[[gnu::format(printf, 3, 4)]] kthread_worker *kthread_create_worker_on_cpu(int cpu, unsigned int flags,
									  const char namefmt[], ...);
bool kthread_queue_work(kthread_worker *worker, kthread_work *work);
void kthread_flush_work(kthread_work *work);
void kthread_flush_worker(kthread_worker *worker);
bool kthread_cancel_work_sync(kthread_work *work);
void kthread_destroy_worker(kthread_worker *worker);

} // namespace zorka
