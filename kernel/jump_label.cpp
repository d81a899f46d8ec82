// Static keys, first form: the enable count and its locking protocol, with
// nothing to patch yet. The site tables, their sorting, module records and
// deferred disabling come with code patching.
#include <zorka/bug.h>
#include <zorka/cpu.h>
#include <zorka/jump_label.h>
#include <zorka/mutex.h>
#include <zorka/printk.h>

namespace zorka {

namespace {

// Serialises key updates; taken after the CPU-hotplug read lock.
DEFINE_MUTEX(jump_label_mutex);
#ifdef ZORKA_HOST
// Host tests have no start-up sequence: keys count as initialised.
constinit bool static_key_initialized = true;
#else
constinit bool static_key_initialized = false;
#endif

void static_key_check_use(const char *func, const static_key *key)
{
	WARN(!__atomic_load_n(&static_key_initialized, __ATOMIC_ACQUIRE),
	     "%s(): static key '%pS' used before call to jump_label_init()\n", func, key);
}

// Rewrites the key's sites after its on-state changed (called with the
// mutex held). There are no sites yet: the count alone is the switch.
void jump_label_update(static_key *key)
{
}

// Decrements unless that would switch the key off. Returns false when the
// count is 1 and the caller must take the slow path.
bool static_key_slow_try_dec(static_key *key)
{
	int v = __atomic_load_n(&key->enabled, __ATOMIC_RELAXED);
	do {
		if (v == 1)
			return false;
		// An unbalanced decrement leaves the count alone.
		if (v <= 0) {
			WARN(1, "jump label: negative count!\n");
			return true;
		}
	} while (!__atomic_compare_exchange_n(&key->enabled, &v, v - 1, false, __ATOMIC_SEQ_CST,
					      __ATOMIC_RELAXED));
	return true;
}

} // namespace

// The protocol of the key updates is beyond the lock analysis.
void jump_label_lock() ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	mutex_lock(&jump_label_mutex);
}

void jump_label_unlock() ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	mutex_unlock(&jump_label_mutex);
}

void jump_label_init()
{
	if (__atomic_load_n(&static_key_initialized, __ATOMIC_ACQUIRE))
		return;
	cpus_read_lock();
	jump_label_lock();
	// The kernel's site table is sorted and linked to its keys here once
	// sites exist.
	__atomic_store_n(&static_key_initialized, true, __ATOMIC_RELEASE);
	jump_label_unlock();
	cpus_read_unlock();
}

void static_key_slow_inc_cpuslocked(static_key *key)
{
	static_key_check_use(__func__, key);

	// Fast path: already on, only the count changes.
	int v = __atomic_load_n(&key->enabled, __ATOMIC_RELAXED);
	while (v >= 1) {
		if (__atomic_compare_exchange_n(&key->enabled, &v, v + 1, false, __ATOMIC_SEQ_CST,
						__ATOMIC_RELAXED))
			return;
	}

	jump_label_lock();
	if (__atomic_load_n(&key->enabled, __ATOMIC_RELAXED) == 0) {
		// -1 while the sites change: others wait on the mutex.
		__atomic_store_n(&key->enabled, -1, __ATOMIC_RELAXED);
		jump_label_update(key);
		__atomic_store_n(&key->enabled, 1, __ATOMIC_RELEASE);
	} else {
		__atomic_fetch_add(&key->enabled, 1, __ATOMIC_SEQ_CST);
	}
	jump_label_unlock();
}

void static_key_slow_inc(static_key *key)
{
	cpus_read_lock();
	static_key_slow_inc_cpuslocked(key);
	cpus_read_unlock();
}

void static_key_slow_dec_cpuslocked(static_key *key)
{
	static_key_check_use(__func__, key);
	if (static_key_slow_try_dec(key))
		return;
	jump_label_lock();
	if (__atomic_sub_fetch(&key->enabled, 1, __ATOMIC_SEQ_CST) == 0)
		jump_label_update(key);
	jump_label_unlock();
}

void static_key_slow_dec(static_key *key)
{
	cpus_read_lock();
	static_key_slow_dec_cpuslocked(key);
	cpus_read_unlock();
}

void static_key_enable_cpuslocked(static_key *key)
{
	static_key_check_use(__func__, key);
	if (__atomic_load_n(&key->enabled, __ATOMIC_RELAXED) > 0) {
		WARN_ON_ONCE(__atomic_load_n(&key->enabled, __ATOMIC_RELAXED) != 1);
		return;
	}
	jump_label_lock();
	if (__atomic_load_n(&key->enabled, __ATOMIC_RELAXED) == 0) {
		__atomic_store_n(&key->enabled, -1, __ATOMIC_RELAXED);
		jump_label_update(key);
		__atomic_store_n(&key->enabled, 1, __ATOMIC_RELEASE);
	}
	jump_label_unlock();
}

void static_key_enable(static_key *key)
{
	cpus_read_lock();
	static_key_enable_cpuslocked(key);
	cpus_read_unlock();
}

void static_key_disable_cpuslocked(static_key *key)
{
	static_key_check_use(__func__, key);
	if (__atomic_load_n(&key->enabled, __ATOMIC_RELAXED) != 1) {
		WARN_ON_ONCE(__atomic_load_n(&key->enabled, __ATOMIC_RELAXED) != 0);
		return;
	}
	jump_label_lock();
	int one = 1;
	if (__atomic_compare_exchange_n(&key->enabled, &one, 0, false, __ATOMIC_SEQ_CST,
					__ATOMIC_RELAXED))
		jump_label_update(key);
	jump_label_unlock();
}

void static_key_disable(static_key *key)
{
	cpus_read_lock();
	static_key_disable_cpuslocked(key);
	cpus_read_unlock();
}

} // namespace zorka
