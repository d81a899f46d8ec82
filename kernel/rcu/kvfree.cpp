// Freeing memory after a grace period in batches: object pointers are
// collected per CPU in page-sized blocks, a monitor hands a whole batch to
// one RCU callback, and the batch is freed after the grace period.
#include <asm/page-def.h>
#include <zorka/bug.h>
#include <zorka/cpumask.h>
#include <zorka/gfp.h>
#include <zorka/jiffies.h>
#include <zorka/moduleparam.h>
#include <zorka/preempt.h>
#include <zorka/printk.h>
#include <zorka/slab.h>
#include <zorka/smp.h>
#include <zorka/timer.h>
#include <zorka/vmalloc.h>
#include <zorka/workqueue.h>

#include "tree.h"

// The per-CPU lock is taken in one function and released by its caller.
#pragma clang diagnostic ignored "-Wthread-safety-analysis"

#undef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX "rcutree."

namespace zorka {

constinit int rcu_min_cached_objs = 5;
constinit int rcu_delay_page_cache_fill_msec = 5000;
module_param(rcu_min_cached_objs, int, 0444);
module_param(rcu_delay_page_cache_fill_msec, int, 0444);

namespace {

constexpr unsigned long KFREE_DRAIN_JIFFIES = 5;
constexpr int FREE_N_CHANNELS = 2;
// Page allocation that gives up early, uses no reserves and stays quiet.
constexpr gfp_t KVFREE_PAGE_GFP = 0x92cc0;

struct kvfree_rcu_bulk_data {
	unsigned long nr_records;
	kvfree_rcu_bulk_data *next;
	void *records[];
};
constexpr unsigned long KVFREE_BULK_MAX_ENTR = (PAGE_SIZE - sizeof(kvfree_rcu_bulk_data)) / sizeof(void *);
static_assert(KVFREE_BULK_MAX_ENTR == 510);

struct kfree_rcu_cpu;

struct kfree_rcu_cpu_work {
	rcu_head rcu;     // the batch's one callback
	work_struct work; // frees the batch once the grace period is over
	rcu_head *head_free;
	kvfree_rcu_bulk_data *bkvhead_free[FREE_N_CHANNELS];
	kfree_rcu_cpu *krcp;
};

struct kfree_rcu_cpu {
	rcu_head *head;
	kvfree_rcu_bulk_data *bkvhead[FREE_N_CHANNELS];
	kfree_rcu_cpu_work krw_arr[2];
	raw_spinlock_t lock;
	timer_list monitor_timer;
	bool monitor_todo;
	bool initialized;
	int count;
	timer_list page_cache_timer;
	work_struct page_cache_work;
	int backoff_page_cache_fill;
	int work_in_progress;
	kvfree_rcu_bulk_data *bkvcache; // spare pages, pushed and popped under lock
	int nr_bkv_objs;
};

DEFINE_PER_CPU(kfree_rcu_cpu, krc);

// Channel 1 slab objects, channel 2 vmalloc objects (the top-byte tag
// ignored).
int kvfree_channel(void *ptr)
{
	unsigned long addr = (unsigned long)ptr | (0xffUL << 56);
	return is_vmalloc_addr((void *)addr) ? 1 : 0;
}

kvfree_rcu_bulk_data *get_cached_bnode(kfree_rcu_cpu *krcp)
{
	if (!krcp->nr_bkv_objs)
		return nullptr;
	kvfree_rcu_bulk_data *b = krcp->bkvcache;
	krcp->bkvcache = b->next;
	krcp->nr_bkv_objs--;
	return b;
}

bool put_cached_bnode(kfree_rcu_cpu *krcp, kvfree_rcu_bulk_data *bnode)
{
	if (krcp->nr_bkv_objs >= rcu_min_cached_objs)
		return false;
	bnode->next = krcp->bkvcache;
	krcp->bkvcache = bnode;
	krcp->nr_bkv_objs++;
	return true;
}

void free_object(void *ptr)
{
	if (is_vmalloc_addr(ptr) && !in_task())
		vfree_atomic(ptr);
	else
		kvfree(ptr);
}

// Runs after the batch's grace period.
void kfree_rcu_work(work_struct *work)
{
	kfree_rcu_cpu_work *krwp = container_of(work, kfree_rcu_cpu_work, work);
	kfree_rcu_cpu *krcp = krwp->krcp;
	kvfree_rcu_bulk_data *bkvhead[FREE_N_CHANNELS];
	unsigned long flags;
	raw_spin_lock_irqsave(&krcp->lock, flags);
	for (int i = 0; i < FREE_N_CHANNELS; i++) {
		bkvhead[i] = krwp->bkvhead_free[i];
		krwp->bkvhead_free[i] = nullptr;
	}
	rcu_head *head = krwp->head_free;
	krwp->head_free = nullptr;
	raw_spin_unlock_irqrestore(&krcp->lock, flags);

	for (int i = 0; i < FREE_N_CHANNELS; i++) {
		kvfree_rcu_bulk_data *bnext;
		for (kvfree_rcu_bulk_data *bkv = bkvhead[i]; bkv; bkv = bnext) {
			bnext = bkv->next;
			for (unsigned long j = 0; j < bkv->nr_records; j++) {
				if (i == 0)
					kfree(bkv->records[j]);
				else
					free_object(bkv->records[j]);
			}
			raw_spin_lock_irqsave(&krcp->lock, flags);
			bool kept = put_cached_bnode(krcp, bkv);
			raw_spin_unlock_irqrestore(&krcp->lock, flags);
			if (!kept)
				free_page((unsigned long)bkv);
		}
	}
	rcu_head *next;
	for (; head; head = next) {
		unsigned long offset = (unsigned long)head->func;
		void *ptr = (void *)((char *)head - offset);
		next = head->next;
		if (!WARN_ON_ONCE(offset > 4095))
			free_object(ptr);
	}
}

void kfree_rcu_batch_gp_done(rcu_head *rhp)
{
	kfree_rcu_cpu_work *krwp = container_of(rhp, kfree_rcu_cpu_work, rcu);
	queue_work(system_wq, &krwp->work);
}

bool need_offload_krc(kfree_rcu_cpu *krcp)
{
	for (int i = 0; i < FREE_N_CHANNELS; i++)
		if (krcp->bkvhead[i])
			return true;
	return !!krcp->head;
}

void schedule_delayed_monitor_work(kfree_rcu_cpu *krcp)
{
	mod_timer(&krcp->monitor_timer, jiffies + KFREE_DRAIN_JIFFIES);
}

// Hands what was collected to a free batch slot; lock held.
void kfree_rcu_drain_locked(kfree_rcu_cpu *krcp)
{
	for (int i = 0; i < 2; i++) {
		kfree_rcu_cpu_work *krwp = &krcp->krw_arr[i];
		if ((krcp->bkvhead[0] && !krwp->bkvhead_free[0]) || (krcp->bkvhead[1] && !krwp->bkvhead_free[1]) ||
		    (krcp->head && !krwp->head_free)) {
			for (int j = 0; j < FREE_N_CHANNELS; j++) {
				if (!krwp->bkvhead_free[j]) {
					krwp->bkvhead_free[j] = krcp->bkvhead[j];
					krcp->bkvhead[j] = nullptr;
				}
			}
			if (!krwp->head_free) {
				krwp->head_free = krcp->head;
				krcp->head = nullptr;
			}
			WRITE_ONCE(krcp->count, 0);
			__call_rcu(&krwp->rcu, kfree_rcu_batch_gp_done);
		}
	}
	if (need_offload_krc(krcp)) {
		krcp->monitor_todo = true;
		schedule_delayed_monitor_work(krcp);
	}
}

void kfree_rcu_monitor(timer_list *t)
{
	kfree_rcu_cpu *krcp = container_of(t, kfree_rcu_cpu, monitor_timer);
	unsigned long flags;
	raw_spin_lock_irqsave(&krcp->lock, flags);
	if (krcp->monitor_todo) {
		krcp->monitor_todo = false;
		kfree_rcu_drain_locked(krcp);
	}
	raw_spin_unlock_irqrestore(&krcp->lock, flags);
}

void fill_page_cache_func(work_struct *work)
{
	kfree_rcu_cpu *krcp = container_of(work, kfree_rcu_cpu, page_cache_work);
	int nr_pages = __atomic_load_n(&krcp->backoff_page_cache_fill, __ATOMIC_RELAXED) ? 1 : rcu_min_cached_objs;
	// Sleeping allocations only where the work may sleep.
	gfp_t gfp = in_task() ? KVFREE_PAGE_GFP : (GFP_NOWAIT | __GFP_NOWARN);
	for (int i = 0; i < nr_pages; i++) {
		auto *bnode = (kvfree_rcu_bulk_data *)__get_free_page(gfp);
		if (!bnode)
			break;
		unsigned long flags;
		raw_spin_lock_irqsave(&krcp->lock, flags);
		bool pushed = put_cached_bnode(krcp, bnode);
		raw_spin_unlock_irqrestore(&krcp->lock, flags);
		if (!pushed) {
			free_page((unsigned long)bnode);
			break;
		}
	}
	__atomic_store_n(&krcp->work_in_progress, 0, __ATOMIC_RELAXED);
	__atomic_store_n(&krcp->backoff_page_cache_fill, 0, __ATOMIC_RELAXED);
}

void schedule_page_work_fn(timer_list *t)
{
	kfree_rcu_cpu *krcp = container_of(t, kfree_rcu_cpu, page_cache_timer);
	queue_work(system_wq, &krcp->page_cache_work);
}

void run_page_cache_worker(kfree_rcu_cpu *krcp)
{
	if (rcu_scheduler_active != RCU_SCHEDULER_RUNNING)
		return;
	if (__atomic_exchange_n(&krcp->work_in_progress, 1, __ATOMIC_SEQ_CST))
		return;
	unsigned long delay = 0;
	if (__atomic_load_n(&krcp->backoff_page_cache_fill, __ATOMIC_RELAXED))
		delay = rcu_delay_page_cache_fill_msec < 0 ? msecs_to_jiffies(100000)
							    : msecs_to_jiffies((unsigned int)rcu_delay_page_cache_fill_msec);
	mod_timer(&krcp->page_cache_timer, jiffies + delay);
}

kfree_rcu_cpu *krc_this_cpu_lock(unsigned long *flags)
{
	local_irq_save(*flags);
	kfree_rcu_cpu *krcp = this_cpu_ptr(&krc);
	raw_spin_lock(&krcp->lock);
	return krcp;
}

// Adds ptr to this CPU's block of its channel; false without a block.
bool add_ptr_to_bulk_krc_lock(kfree_rcu_cpu **krcp, unsigned long *flags, void *ptr, bool can_alloc)
{
	*krcp = krc_this_cpu_lock(flags);
	if (unlikely(!(*krcp)->initialized))
		return false;
	int idx = kvfree_channel(ptr);
	kvfree_rcu_bulk_data *bnode = (*krcp)->bkvhead[idx];
	if (!bnode || bnode->nr_records == KVFREE_BULK_MAX_ENTR) {
		bnode = get_cached_bnode(*krcp);
		if (!bnode && can_alloc) {
			raw_spin_unlock(&(*krcp)->lock);
			local_irq_restore(*flags);
			bnode = (kvfree_rcu_bulk_data *)__get_free_page(KVFREE_PAGE_GFP);
			*krcp = krc_this_cpu_lock(flags);
		}
		if (!bnode)
			return false;
		bnode->nr_records = 0;
		bnode->next = (*krcp)->bkvhead[idx];
		(*krcp)->bkvhead[idx] = bnode;
	}
	bnode->records[bnode->nr_records++] = ptr;
	return true;
}

} // namespace

void kvfree_call_rcu(rcu_head *head, rcu_callback_t func)
{
	void *ptr = head ? (void *)((char *)head - (unsigned long)func) : (void *)func;
	unsigned long flags;
	kfree_rcu_cpu *krcp;
	bool success = add_ptr_to_bulk_krc_lock(&krcp, &flags, ptr, !head);
	if (!success) {
		run_page_cache_worker(krcp);
		if (!head)
			goto unlock_return;
		head->func = func;
		head->next = krcp->head;
		krcp->head = head;
		success = true;
	}
	WRITE_ONCE(krcp->count, krcp->count + 1);
	if (rcu_scheduler_active == RCU_SCHEDULER_RUNNING && !krcp->monitor_todo) {
		krcp->monitor_todo = true;
		schedule_delayed_monitor_work(krcp);
	}
unlock_return:
	raw_spin_unlock(&krcp->lock);
	local_irq_restore(flags);
	// No block and no memory for one: wait here and free directly.
	if (!success) {
		synchronize_rcu();
		kvfree(ptr);
	}
}

unsigned long kfree_rcu_shrink_count()
{
	unsigned long count = 0;
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		kfree_rcu_cpu *krcp = per_cpu_ptr(&krc, cpu);
		count += (unsigned long)READ_ONCE(krcp->count) + (unsigned long)READ_ONCE(krcp->nr_bkv_objs);
		__atomic_store_n(&krcp->backoff_page_cache_fill, 1, __ATOMIC_RELAXED);
	}
	return count;
}

unsigned long kfree_rcu_shrink_scan(unsigned long nr_to_scan)
{
	long target = (long)nr_to_scan;
	unsigned long freed = 0;
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		kfree_rcu_cpu *krcp = per_cpu_ptr(&krc, cpu);
		int count = READ_ONCE(krcp->count);
		unsigned long flags;
		raw_spin_lock_irqsave(&krcp->lock, flags);
		kvfree_rcu_bulk_data *spare = krcp->bkvcache;
		int nspare = krcp->nr_bkv_objs;
		krcp->bkvcache = nullptr;
		krcp->nr_bkv_objs = 0;
		if (krcp->monitor_todo) {
			krcp->monitor_todo = false;
			kfree_rcu_drain_locked(krcp);
		}
		raw_spin_unlock_irqrestore(&krcp->lock, flags);
		while (spare) {
			kvfree_rcu_bulk_data *n = spare->next;
			free_page((unsigned long)spare);
			spare = n;
		}
		count += nspare;
		target -= count;
		freed += (unsigned long)count;
		if (target <= 0)
			break;
	}
	return freed ? freed : ~0UL;
}

void kfree_rcu_scheduler_running()
{
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		kfree_rcu_cpu *krcp = per_cpu_ptr(&krc, cpu);
		unsigned long flags;
		raw_spin_lock_irqsave(&krcp->lock, flags);
		if (need_offload_krc(krcp) && !krcp->monitor_todo) {
			krcp->monitor_todo = true;
			schedule_delayed_monitor_work(krcp);
		}
		raw_spin_unlock_irqrestore(&krcp->lock, flags);
	}
}

void kfree_rcu_batch_init()
{
	if (rcu_delay_page_cache_fill_msec < 0 || rcu_delay_page_cache_fill_msec > 100000) {
		rcu_delay_page_cache_fill_msec = rcu_delay_page_cache_fill_msec < 0 ? 0 : 100000;
		pr_info("rcu: Adjusting rcutree.rcu_delay_page_cache_fill_msec to %d ms.\n", rcu_delay_page_cache_fill_msec);
	}
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		kfree_rcu_cpu *krcp = per_cpu_ptr(&krc, cpu);
		raw_spin_lock_init(&krcp->lock);
		for (int i = 0; i < 2; i++) {
			INIT_WORK(&krcp->krw_arr[i].work, kfree_rcu_work);
			krcp->krw_arr[i].krcp = krcp;
		}
		// Pinned: the monitor drains the CPU it was armed for.
		timer_setup(&krcp->monitor_timer, kfree_rcu_monitor, TIMER_PINNED);
		timer_setup(&krcp->page_cache_timer, schedule_page_work_fn, TIMER_PINNED);
		INIT_WORK(&krcp->page_cache_work, fill_page_cache_func);
		krcp->initialized = true;
	}
}

} // namespace zorka
