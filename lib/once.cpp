// Run-once sections.
#include <zorka/bug.h>
#include <zorka/kernel.h>
#include <zorka/once.h>
#include <zorka/slab.h>
#include <zorka/spinlock.h>
#include <zorka/workqueue.h>

namespace zorka {

namespace {

DEFINE_SPINLOCK(run_once_lock);

struct once_work {
	work_struct work;
	static_key_true *key;
	module *module;
};

void once_deferred(work_struct *w)
{
	auto *work = container_of(w, once_work, work);
	BUG_ON(!static_key_enabled(work->key));
	static_branch_disable(work->key);
	module_put(work->module);
	kfree(work);
}

void once_disable_jump(static_key_true *once_key, module *mod)
{
	// Without memory the key stays enabled; *done still keeps the code
	// from running again.
	auto *w = (once_work *)kmalloc(sizeof(once_work), GFP_ATOMIC);
	if (!w)
		return;
	INIT_WORK(&w->work, once_deferred);
	w->key = once_key;
	w->module = mod;
	__module_get(mod);
	queue_work(system_wq, &w->work);
}

} // namespace

bool __do_once_start(bool *done, unsigned long *flags) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	spin_lock_irqsave(&run_once_lock, *flags);
	if (*done) {
		spin_unlock_irqrestore(&run_once_lock, *flags);
		return false;
	}
	return true;
}

void __do_once_done(bool *done, static_key_true *once_key, unsigned long *flags, module *mod)
	ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	*done = true;
	spin_unlock_irqrestore(&run_once_lock, *flags);
	once_disable_jump(once_key, mod);
}

} // namespace zorka
