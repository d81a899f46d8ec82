// Per-CPU counters: a shared 64-bit count plus a small delta per CPU,
// folded into the count once it reaches a batch.
#pragma once

#include <zorka/compiler.h>
#include <zorka/gfp.h>
#include <zorka/list.h>
#include <zorka/percpu.h>
#include <zorka/spinlock.h>
#include <zorka/types.h>

namespace zorka {

struct lock_class_key;

struct percpu_counter {
	raw_spinlock_t lock;
	s64 count;
	list_head list;
	s32 __percpu *counters;
};

// The default batch: max(32, 2 x online CPUs), kept current by hotplug.
extern int percpu_counter_batch;

[[nodiscard]] int __percpu_counter_init(percpu_counter *fbc, s64 amount, gfp_t gfp,
					lock_class_key *key);
#define percpu_counter_init(fbc, value, gfp) ::zorka::__percpu_counter_init(fbc, value, gfp, nullptr)
void percpu_counter_destroy(percpu_counter *fbc);
void percpu_counter_set(percpu_counter *fbc, s64 amount);
void percpu_counter_add_batch(percpu_counter *fbc, s64 amount, s32 batch);
void percpu_counter_sync(percpu_counter *fbc);
s64 __percpu_counter_sum(percpu_counter *fbc);
int __percpu_counter_compare(percpu_counter *fbc, s64 rhs, s32 batch);

// Registers the hotplug callbacks (a device-level initcall).
asmlinkage int percpu_counter_startup();

inline int percpu_counter_compare(percpu_counter *fbc, s64 rhs)
{
	return __percpu_counter_compare(fbc, rhs, percpu_counter_batch);
}

inline void percpu_counter_add(percpu_counter *fbc, s64 amount)
{
	percpu_counter_add_batch(fbc, amount, percpu_counter_batch);
}

inline void percpu_counter_sub(percpu_counter *fbc, s64 amount) { percpu_counter_add(fbc, -amount); }
inline void percpu_counter_inc(percpu_counter *fbc) { percpu_counter_add(fbc, 1); }
inline void percpu_counter_dec(percpu_counter *fbc) { percpu_counter_add(fbc, -1); }

inline s64 percpu_counter_sum(percpu_counter *fbc) { return __percpu_counter_sum(fbc); }

inline s64 percpu_counter_sum_positive(percpu_counter *fbc)
{
	s64 ret = __percpu_counter_sum(fbc);
	return ret < 0 ? 0 : ret;
}

// The shared part only: off by up to batch x CPUs.
inline s64 percpu_counter_read(percpu_counter *fbc) { return READ_ONCE(fbc->count); }

inline s64 percpu_counter_read_positive(percpu_counter *fbc)
{
	s64 ret = READ_ONCE(fbc->count);
	return ret < 0 ? 0 : ret;
}

inline bool percpu_counter_initialized(percpu_counter *fbc) { return fbc->counters != nullptr; }

} // namespace zorka
