// CPU power-management notifier chain. Enter events are serialised with
// registration by the chain's lock, so a block registered meanwhile never
// sees an EXIT without its ENTER; exit events run concurrently on several
// CPUs, lock-free (blocks are published with release stores).
//
// The RCU in use here never stops watching an idle CPU, so the calls need
// no bracket marking the CPU non-idle.
#include <zorka/cpu_pm.h>
#include <zorka/rcupdate.h>
#include <zorka/spinlock.h>

namespace zorka {

namespace {

struct {
	raw_notifier_head chain;
	raw_spinlock_t lock;
} constinit cpu_pm_notifier = {RAW_NOTIFIER_INIT(cpu_pm_notifier.chain),
			       __RAW_SPIN_LOCK_UNLOCKED(cpu_pm_notifier.lock)};

int cpu_pm_notify_robust(cpu_pm_event event_up, cpu_pm_event event_down)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&cpu_pm_notifier.lock, flags);
	int ret = raw_notifier_call_chain_robust(&cpu_pm_notifier.chain, event_up, event_down,
						 nullptr);
	raw_spin_unlock_irqrestore(&cpu_pm_notifier.lock, flags);
	return notifier_to_errno(ret);
}

int cpu_pm_notify(cpu_pm_event event)
{
	rcu_read_lock();
	int ret = raw_notifier_call_chain(&cpu_pm_notifier.chain, event, nullptr);
	rcu_read_unlock();
	return notifier_to_errno(ret);
}

} // namespace

int cpu_pm_register_notifier(notifier_block *nb)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&cpu_pm_notifier.lock, flags);
	int ret = raw_notifier_chain_register(&cpu_pm_notifier.chain, nb);
	raw_spin_unlock_irqrestore(&cpu_pm_notifier.lock, flags);
	return ret;
}

int cpu_pm_unregister_notifier(notifier_block *nb)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&cpu_pm_notifier.lock, flags);
	int ret = raw_notifier_chain_unregister(&cpu_pm_notifier.chain, nb);
	raw_spin_unlock_irqrestore(&cpu_pm_notifier.lock, flags);
	return ret;
}

int cpu_pm_enter() { return cpu_pm_notify_robust(CPU_PM_ENTER, CPU_PM_ENTER_FAILED); }

int cpu_pm_exit() { return cpu_pm_notify(CPU_PM_EXIT); }

int cpu_cluster_pm_enter()
{
	return cpu_pm_notify_robust(CPU_CLUSTER_PM_ENTER, CPU_CLUSTER_PM_ENTER_FAILED);
}

int cpu_cluster_pm_exit() { return cpu_pm_notify(CPU_CLUSTER_PM_EXIT); }

int cpu_pm_suspend()
{
	int ret = cpu_pm_enter();
	if (ret)
		return ret;
	// A refused cluster enter leaves the CPU-level enter standing: the
	// suspend core unwinds through its resume hooks.
	return cpu_cluster_pm_enter();
}

void cpu_pm_resume()
{
	cpu_cluster_pm_exit();
	cpu_pm_exit();
}

} // namespace zorka
