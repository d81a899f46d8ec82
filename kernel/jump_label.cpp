// Static keys, first form: the enable count alone, no branch patching.
#include <zorka/bug.h>
#include <zorka/cpu.h>
#include <zorka/jump_label.h>
#include <zorka/mutex.h>

namespace zorka {

namespace {
DEFINE_MUTEX(jump_label_mutex);
} // namespace

void static_key_enable_cpuslocked(static_key *key)
{
	if (atomic_read(&key->enabled) > 0) {
		WARN_ON_ONCE(atomic_read(&key->enabled) != 1);
		return;
	}
	mutex_lock(&jump_label_mutex);
	if (atomic_read(&key->enabled) == 0)
		atomic_set(&key->enabled, 1);
	mutex_unlock(&jump_label_mutex);
}

void static_key_disable_cpuslocked(static_key *key)
{
	if (atomic_read(&key->enabled) != 1) {
		WARN_ON_ONCE(atomic_read(&key->enabled) != 0);
		return;
	}
	mutex_lock(&jump_label_mutex);
	if (atomic_cmpxchg(&key->enabled, 1, 0) == 1) {
		// Branch sites would be rewritten here.
	}
	mutex_unlock(&jump_label_mutex);
}

void static_key_enable(static_key *key)
{
	cpus_read_lock();
	static_key_enable_cpuslocked(key);
	cpus_read_unlock();
}

void static_key_disable(static_key *key)
{
	cpus_read_lock();
	static_key_disable_cpuslocked(key);
	cpus_read_unlock();
}

} // namespace zorka
