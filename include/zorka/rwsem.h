// Reader/writer semaphores: any number of readers or one writer.
//
// `count`: bit 0 writer holds it, bit 1 waiters queued, bit 2 hand-off (the
// first waiter gets the lock next), 0x100 per reader, bit 63 reader
// overflow. `owner`: the writer, or the last reader as a hint (bit 0 set),
// with bit 1 forbidding optimistic spinning.
#pragma once

#include <zorka/atomic.h>
#include <zorka/compiler.h>
#include <zorka/list.h>
#include <zorka/osq_lock.h>
#include <zorka/spinlock.h>

namespace zorka {

struct ZORKA_CAPABILITY("rw_semaphore") rw_semaphore {
	atomic_long_t count;
	atomic_long_t owner;
	optimistic_spin_queue osq;
	raw_spinlock_t wait_lock;
	list_head wait_list;
	u64 velmora_vendor_data1;
	u64 velmora_oem_data1[2];
};

constexpr long RWSEM_WRITER_LOCKED = 1L << 0;
constexpr long RWSEM_FLAG_WAITERS = 1L << 1;
constexpr long RWSEM_FLAG_HANDOFF = 1L << 2;
constexpr long RWSEM_FLAG_READFAIL = (long)(1UL << 63);
constexpr long RWSEM_READER_SHIFT = 8;
constexpr long RWSEM_READER_BIAS = 1L << RWSEM_READER_SHIFT;
constexpr long RWSEM_READER_MASK = ~(RWSEM_READER_BIAS - 1);
constexpr long RWSEM_WRITER_MASK = RWSEM_WRITER_LOCKED;
constexpr long RWSEM_LOCK_MASK = RWSEM_WRITER_MASK | RWSEM_READER_MASK;
constexpr long RWSEM_READ_FAILED_MASK = RWSEM_WRITER_MASK | RWSEM_FLAG_WAITERS | RWSEM_FLAG_HANDOFF | RWSEM_FLAG_READFAIL;
static_assert(RWSEM_READ_FAILED_MASK == (long)0x8000000000000007UL);

constexpr unsigned long RWSEM_READER_OWNED = 1UL << 0;
constexpr unsigned long RWSEM_NONSPINNABLE = 1UL << 1;
constexpr unsigned long RWSEM_OWNER_FLAGS_MASK = RWSEM_READER_OWNED | RWSEM_NONSPINNABLE;

// Readers granted per call of the waking routine.
constexpr int MAX_READERS_WAKEUP = 0x100;

#define __RWSEM_INITIALIZER(name)                                                             \
	{ ATOMIC_LONG_INIT(0), ATOMIC_LONG_INIT(0), OSQ_LOCK_UNLOCKED,                           \
	  __RAW_SPIN_LOCK_UNLOCKED((name).wait_lock), { &(name).wait_list, &(name).wait_list }, 0, { 0, 0 } }
#define DECLARE_RWSEM(name) ::zorka::rw_semaphore name = __RWSEM_INITIALIZER(name)

void __init_rwsem(rw_semaphore *sem, const char *name, void *key);
inline void init_rwsem(rw_semaphore *sem) { __init_rwsem(sem, nullptr, nullptr); }

void down_read(rw_semaphore *sem);
[[nodiscard]] int down_read_interruptible(rw_semaphore *sem);
[[nodiscard]] int down_read_killable(rw_semaphore *sem);
int down_read_trylock(rw_semaphore *sem);
void up_read(rw_semaphore *sem);
void down_write(rw_semaphore *sem) ZORKA_ACQUIRE(sem);
[[nodiscard]] int down_write_killable(rw_semaphore *sem) ZORKA_TRY_ACQUIRE(0, sem);
int down_write_trylock(rw_semaphore *sem) ZORKA_TRY_ACQUIRE(1, sem);
void up_write(rw_semaphore *sem) ZORKA_RELEASE(sem);
void downgrade_write(rw_semaphore *sem) ZORKA_RELEASE(sem);

inline bool rwsem_is_locked(rw_semaphore *sem)
{
	return __atomic_load_n(&sem->count.counter, __ATOMIC_RELAXED) != 0;
}

} // namespace zorka
