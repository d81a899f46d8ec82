// Spinning locks: the queued spinlock and the queued reader/writer lock.
//
// A spinlock is one naturally aligned 32-bit word, viewed as bytes and
// halfwords by the contended path:
//
//   bits  0-7   locked       1 while held
//   bits  8-15  pending      1 while one CPU waits in the pending slot
//   bits 16-17  tail index   queue node of the last queued CPU (0-3)
//   bits 18-31  tail CPU     that CPU's number plus one; 0 = no queue
//
// Free is 0, taken without contention is 1. The uncontended lock is one
// compare-and-swap and the unlock one store-release of the locked byte.
//
// Every lock and unlock goes through the out-of-line `_raw_*` entry points,
// which also do the preemption, bottom-half and interrupt-mask work their
// suffix names. They work before any scheduler exists and in interrupt
// context: the preemption count is all they touch besides the lock word.
#pragma once

#include <asm/irqflags.h>
#include <zorka/compiler.h>
#include <zorka/preempt.h>
#include <zorka/types.h>

namespace zorka {

// ---- lock words ----

struct ZORKA_CAPABILITY("spinlock") raw_spinlock_t {
	u32 val;
};
using spinlock_t = raw_spinlock_t;
using arch_spinlock_t = raw_spinlock_t;
static_assert(sizeof(raw_spinlock_t) == 4 && alignof(raw_spinlock_t) == 4);

constexpr u32 _Q_LOCKED_VAL = 1U << 0;
constexpr u32 _Q_LOCKED_MASK = 0xffU;
constexpr u32 _Q_PENDING_VAL = 1U << 8;
constexpr u32 _Q_PENDING_MASK = 0xffU << 8;
constexpr u32 _Q_LOCKED_PENDING_MASK = _Q_LOCKED_MASK | _Q_PENDING_MASK;
constexpr unsigned int _Q_TAIL_IDX_OFFSET = 16;
constexpr u32 _Q_TAIL_IDX_MASK = 3U << _Q_TAIL_IDX_OFFSET;
constexpr unsigned int _Q_TAIL_CPU_OFFSET = 18;
constexpr u32 _Q_TAIL_CPU_MASK = 0x3fffU << _Q_TAIL_CPU_OFFSET;
constexpr u32 _Q_TAIL_MASK = _Q_TAIL_IDX_MASK | _Q_TAIL_CPU_MASK;
// Queue nodes per CPU: task, softirq, hardirq, NMI.
constexpr int MAX_NODES = 4;

constexpr u32 encode_tail(unsigned int cpu, unsigned int idx)
{
	return ((cpu + 1) << _Q_TAIL_CPU_OFFSET) | (idx << _Q_TAIL_IDX_OFFSET);
}
constexpr unsigned int tail_cpu(u32 tail) { return (tail >> _Q_TAIL_CPU_OFFSET) - 1; }
constexpr unsigned int tail_idx(u32 tail) { return (tail & _Q_TAIL_IDX_MASK) >> _Q_TAIL_IDX_OFFSET; }

// The sub-word views: the word is little-endian on every build.
inline u8 *qspin_locked(raw_spinlock_t *lock) { return (u8 *)&lock->val; }
inline u8 *qspin_pending(raw_spinlock_t *lock) { return (u8 *)&lock->val + 1; }
inline u16 *qspin_locked_pending(raw_spinlock_t *lock) { return (u16 *)&lock->val; }
inline u16 *qspin_tail(raw_spinlock_t *lock) { return (u16 *)&lock->val + 1; }

// A reader/writer lock: `cnts` holds the writer byte (0xff while a writer
// holds it), the writer-waiting flag and the reader count; `wait_lock`
// orders contended lockers.
struct ZORKA_CAPABILITY("rwlock") rwlock_t {
	u32 cnts;
	arch_spinlock_t wait_lock;
};
using arch_rwlock_t = rwlock_t;
static_assert(sizeof(rwlock_t) == 8);

constexpr u32 _QW_WAITING = 0x100;
constexpr u32 _QW_LOCKED = 0x0ff;
constexpr u32 _QW_WMASK = 0x1ff;
constexpr u32 _QR_BIAS = 0x200;

inline u8 *qrw_wlocked(rwlock_t *lock) { return (u8 *)&lock->cnts; }

#define __RAW_SPIN_LOCK_UNLOCKED(name) ::zorka::raw_spinlock_t{0}
#define __SPIN_LOCK_UNLOCKED(name) ::zorka::spinlock_t{0}
#define DEFINE_SPINLOCK(name) ::zorka::spinlock_t name = __SPIN_LOCK_UNLOCKED(name)
#define DEFINE_RAW_SPINLOCK(name) ::zorka::raw_spinlock_t name = __RAW_SPIN_LOCK_UNLOCKED(name)
#define __RW_LOCK_UNLOCKED(name) ::zorka::rwlock_t{0, {0}}
#define DEFINE_RWLOCK(name) ::zorka::rwlock_t name = __RW_LOCK_UNLOCKED(name)

inline void spin_lock_init(spinlock_t *lock) { __atomic_store_n(&lock->val, 0U, __ATOMIC_RELAXED); }
inline void raw_spin_lock_init(raw_spinlock_t *lock) { spin_lock_init(lock); }
inline void rwlock_init(rwlock_t *lock)
{
	__atomic_store_n(&lock->cnts, 0U, __ATOMIC_RELAXED);
	spin_lock_init(&lock->wait_lock);
}

inline bool spin_is_locked(spinlock_t *lock) { return __atomic_load_n(&lock->val, __ATOMIC_RELAXED) != 0; }
inline bool raw_spin_is_locked(raw_spinlock_t *lock) { return spin_is_locked(lock); }
inline bool spin_is_contended(spinlock_t *lock)
{
	return __atomic_load_n(&lock->val, __ATOMIC_RELAXED) & ~_Q_LOCKED_MASK;
}

// ---- lock-word operations (no preemption or interrupt effects) ----

void queued_spin_lock_slowpath(arch_spinlock_t *lock, u32 val);
void queued_read_lock_slowpath(arch_rwlock_t *lock);
void queued_write_lock_slowpath(arch_rwlock_t *lock);

inline void arch_spin_lock(arch_spinlock_t *lock) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	u32 val = 0;
	if (likely(__atomic_compare_exchange_n(&lock->val, &val, _Q_LOCKED_VAL, false, __ATOMIC_ACQUIRE,
					       __ATOMIC_RELAXED)))
		return;
	queued_spin_lock_slowpath(lock, val);
}

inline bool arch_spin_trylock(arch_spinlock_t *lock) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	u32 val = __atomic_load_n(&lock->val, __ATOMIC_RELAXED);
	if (unlikely(val))
		return false;
	return __atomic_compare_exchange_n(&lock->val, &val, _Q_LOCKED_VAL, false, __ATOMIC_ACQUIRE,
					   __ATOMIC_RELAXED);
}

// Only the locked byte: a pending waiter and the queue tail stay.
inline void arch_spin_unlock(arch_spinlock_t *lock) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	__atomic_store_n(qspin_locked(lock), (u8)0, __ATOMIC_RELEASE);
}

inline void arch_read_lock(arch_rwlock_t *lock)
{
	u32 cnts = __atomic_add_fetch(&lock->cnts, _QR_BIAS, __ATOMIC_ACQUIRE);
	if (likely(!(cnts & _QW_WMASK)))
		return;
	queued_read_lock_slowpath(lock);
}

inline bool arch_read_trylock(arch_rwlock_t *lock)
{
	u32 cnts = __atomic_load_n(&lock->cnts, __ATOMIC_RELAXED);
	if (likely(!(cnts & _QW_WMASK))) {
		cnts = __atomic_add_fetch(&lock->cnts, _QR_BIAS, __ATOMIC_ACQUIRE);
		if (likely(!(cnts & _QW_WMASK)))
			return true;
		__atomic_sub_fetch(&lock->cnts, _QR_BIAS, __ATOMIC_RELAXED);
	}
	return false;
}

inline void arch_read_unlock(arch_rwlock_t *lock)
{
	__atomic_sub_fetch(&lock->cnts, _QR_BIAS, __ATOMIC_RELEASE);
}

inline void arch_write_lock(arch_rwlock_t *lock)
{
	u32 cnts = 0;
	if (likely(__atomic_compare_exchange_n(&lock->cnts, &cnts, _QW_LOCKED, false, __ATOMIC_ACQUIRE,
					       __ATOMIC_RELAXED)))
		return;
	queued_write_lock_slowpath(lock);
}

inline bool arch_write_trylock(arch_rwlock_t *lock)
{
	u32 cnts = __atomic_load_n(&lock->cnts, __ATOMIC_RELAXED);
	if (unlikely(cnts))
		return false;
	return __atomic_compare_exchange_n(&lock->cnts, &cnts, _QW_LOCKED, false, __ATOMIC_ACQUIRE,
					   __ATOMIC_RELAXED);
}

inline void arch_write_unlock(arch_rwlock_t *lock)
{
	__atomic_store_n(qrw_wlocked(lock), (u8)0, __ATOMIC_RELEASE);
}

// ---- the out-of-line entry points ----

void _raw_spin_lock(raw_spinlock_t *lock) ZORKA_ACQUIRE(lock);
void _raw_spin_lock_bh(raw_spinlock_t *lock) ZORKA_ACQUIRE(lock);
void _raw_spin_lock_irq(raw_spinlock_t *lock) ZORKA_ACQUIRE(lock);
[[nodiscard]] unsigned long _raw_spin_lock_irqsave(raw_spinlock_t *lock) ZORKA_ACQUIRE(lock);
void _raw_spin_unlock(raw_spinlock_t *lock) ZORKA_RELEASE(lock);
void _raw_spin_unlock_bh(raw_spinlock_t *lock) ZORKA_RELEASE(lock);
void _raw_spin_unlock_irq(raw_spinlock_t *lock) ZORKA_RELEASE(lock);
void _raw_spin_unlock_irqrestore(raw_spinlock_t *lock, unsigned long flags) ZORKA_RELEASE(lock);
int _raw_spin_trylock(raw_spinlock_t *lock) ZORKA_TRY_ACQUIRE(1, lock);
int _raw_spin_trylock_bh(raw_spinlock_t *lock) ZORKA_TRY_ACQUIRE(1, lock);

void _raw_read_lock(rwlock_t *lock) ZORKA_NO_THREAD_SAFETY_ANALYSIS;
void _raw_read_lock_bh(rwlock_t *lock) ZORKA_NO_THREAD_SAFETY_ANALYSIS;
void _raw_read_lock_irq(rwlock_t *lock) ZORKA_NO_THREAD_SAFETY_ANALYSIS;
[[nodiscard]] unsigned long _raw_read_lock_irqsave(rwlock_t *lock) ZORKA_NO_THREAD_SAFETY_ANALYSIS;
void _raw_read_unlock(rwlock_t *lock) ZORKA_NO_THREAD_SAFETY_ANALYSIS;
void _raw_read_unlock_bh(rwlock_t *lock) ZORKA_NO_THREAD_SAFETY_ANALYSIS;
void _raw_read_unlock_irq(rwlock_t *lock) ZORKA_NO_THREAD_SAFETY_ANALYSIS;
void _raw_read_unlock_irqrestore(rwlock_t *lock, unsigned long flags) ZORKA_NO_THREAD_SAFETY_ANALYSIS;
int _raw_read_trylock(rwlock_t *lock) ZORKA_NO_THREAD_SAFETY_ANALYSIS;

void _raw_write_lock(rwlock_t *lock) ZORKA_ACQUIRE(lock);
void _raw_write_lock_bh(rwlock_t *lock) ZORKA_ACQUIRE(lock);
void _raw_write_lock_irq(rwlock_t *lock) ZORKA_ACQUIRE(lock);
[[nodiscard]] unsigned long _raw_write_lock_irqsave(rwlock_t *lock) ZORKA_ACQUIRE(lock);
void _raw_write_unlock(rwlock_t *lock) ZORKA_RELEASE(lock);
void _raw_write_unlock_bh(rwlock_t *lock) ZORKA_RELEASE(lock);
void _raw_write_unlock_irq(rwlock_t *lock) ZORKA_RELEASE(lock);
void _raw_write_unlock_irqrestore(rwlock_t *lock, unsigned long flags) ZORKA_RELEASE(lock);
int _raw_write_trylock(rwlock_t *lock) ZORKA_TRY_ACQUIRE(1, lock);

// 1 when `addr` lies in the lock text (the `_raw_*` functions), else 0.
int in_lock_functions(unsigned long addr);

// ---- the names callers use ----

inline void spin_lock(spinlock_t *lock) ZORKA_ACQUIRE(lock) { _raw_spin_lock(lock); }
inline void spin_unlock(spinlock_t *lock) ZORKA_RELEASE(lock) { _raw_spin_unlock(lock); }
inline bool spin_trylock(spinlock_t *lock) ZORKA_TRY_ACQUIRE(true, lock) { return _raw_spin_trylock(lock); }
inline void spin_lock_bh(spinlock_t *lock) ZORKA_ACQUIRE(lock) { _raw_spin_lock_bh(lock); }
inline void spin_unlock_bh(spinlock_t *lock) ZORKA_RELEASE(lock) { _raw_spin_unlock_bh(lock); }
inline bool spin_trylock_bh(spinlock_t *lock) ZORKA_TRY_ACQUIRE(true, lock) { return _raw_spin_trylock_bh(lock); }
inline void spin_lock_irq(spinlock_t *lock) ZORKA_ACQUIRE(lock) { _raw_spin_lock_irq(lock); }
inline void spin_unlock_irq(spinlock_t *lock) ZORKA_RELEASE(lock) { _raw_spin_unlock_irq(lock); }

#define spin_lock_irqsave(lock, flags) ((flags) = ::zorka::_raw_spin_lock_irqsave(lock))
#define spin_unlock_irqrestore(lock, flags) ::zorka::_raw_spin_unlock_irqrestore(lock, flags)
#define raw_spin_lock(lock) ::zorka::_raw_spin_lock(lock)
#define raw_spin_unlock(lock) ::zorka::_raw_spin_unlock(lock)
#define raw_spin_trylock(lock) ::zorka::_raw_spin_trylock(lock)
#define raw_spin_lock_irq(lock) ::zorka::_raw_spin_lock_irq(lock)
#define raw_spin_unlock_irq(lock) ::zorka::_raw_spin_unlock_irq(lock)
#define raw_spin_lock_irqsave(lock, flags) ((flags) = ::zorka::_raw_spin_lock_irqsave(lock))
#define raw_spin_unlock_irqrestore(lock, flags) ::zorka::_raw_spin_unlock_irqrestore(lock, flags)

#define read_lock(lock) ::zorka::_raw_read_lock(lock)
#define read_unlock(lock) ::zorka::_raw_read_unlock(lock)
#define read_trylock(lock) ::zorka::_raw_read_trylock(lock)
#define read_lock_bh(lock) ::zorka::_raw_read_lock_bh(lock)
#define read_unlock_bh(lock) ::zorka::_raw_read_unlock_bh(lock)
#define read_lock_irq(lock) ::zorka::_raw_read_lock_irq(lock)
#define read_unlock_irq(lock) ::zorka::_raw_read_unlock_irq(lock)
#define read_lock_irqsave(lock, flags) ((flags) = ::zorka::_raw_read_lock_irqsave(lock))
#define read_unlock_irqrestore(lock, flags) ::zorka::_raw_read_unlock_irqrestore(lock, flags)
#define write_lock(lock) ::zorka::_raw_write_lock(lock)
#define write_unlock(lock) ::zorka::_raw_write_unlock(lock)
#define write_trylock(lock) ::zorka::_raw_write_trylock(lock)
#define write_lock_bh(lock) ::zorka::_raw_write_lock_bh(lock)
#define write_unlock_bh(lock) ::zorka::_raw_write_unlock_bh(lock)
#define write_lock_irq(lock) ::zorka::_raw_write_lock_irq(lock)
#define write_unlock_irq(lock) ::zorka::_raw_write_unlock_irq(lock)
#define write_lock_irqsave(lock, flags) ((flags) = ::zorka::_raw_write_lock_irqsave(lock))
#define write_unlock_irqrestore(lock, flags) ::zorka::_raw_write_unlock_irqrestore(lock, flags)

// Same as spin_lock/spin_unlock, for a scope.
class [[nodiscard]] __attribute__((scoped_lockable)) spin_guard {
public:
	explicit spin_guard(spinlock_t *l) ZORKA_ACQUIRE(l) : lock_(l) { spin_lock(l); }
	~spin_guard() ZORKA_RELEASE() { spin_unlock(lock_); }
	spin_guard(const spin_guard &) = delete;
	spin_guard &operator=(const spin_guard &) = delete;

private:
	spinlock_t *lock_;
};

// Same as spin_lock_irqsave/spin_unlock_irqrestore, for a scope.
class [[nodiscard]] __attribute__((scoped_lockable)) irqsave_guard {
public:
	explicit irqsave_guard(spinlock_t *l) ZORKA_ACQUIRE(l) : lock_(l) { flags_ = _raw_spin_lock_irqsave(l); }
	~irqsave_guard() ZORKA_RELEASE() { _raw_spin_unlock_irqrestore(lock_, flags_); }
	irqsave_guard(const irqsave_guard &) = delete;
	irqsave_guard &operator=(const irqsave_guard &) = delete;

private:
	spinlock_t *lock_;
	unsigned long flags_;
};

} // namespace zorka
