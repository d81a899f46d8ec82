// Reference counts at their boundaries, kref and lockref, shared by the
// host test and the in-kernel suite. Saturation warns: the host test counts
// those warnings, the kernel prints them.
#include <zorka/kref.h>
#include <zorka/ktest_case.h>
#include <zorka/lockref.h>
#include <zorka/mutex.h>
#include <zorka/refcount.h>

#ifdef ZORKA_HOST
#define EXPECTING_WARNINGS() zorka_test::expect_warnings expected_warnings_
#else
#define EXPECTING_WARNINGS() do {} while (0)
#endif

namespace refcount_cases {

using namespace zorka;

constexpr unsigned int SAT = (unsigned int)REFCOUNT_SATURATION_VALUE;

KCASE(refcount, increments_saturate_at_the_boundaries)
{
	EXPECTING_WARNINGS();
	struct {
		int start;
		unsigned int after;
	} cases[] = {
		{1, 2},
		{0, SAT},                  // addition on 0
		{0x7fffffff, SAT},         // overflow
		{-1, SAT},                 // already negative
		{REFCOUNT_SATURATION_VALUE, SAT},
	};
	for (auto &c : cases) {
		refcount_t r;
		refcount_assign(&r, c.start);
		refcount_inc(&r);
		KEXPECT_EQ(refcount_value(&r), c.after);
	}
	refcount_t r = REFCOUNT_INIT(0x7ffffff0);
	refcount_add(0xf, &r);
	KEXPECT_EQ(refcount_value(&r), 0x7fffffffu);
	refcount_add(1, &r);
	KEXPECT_EQ(refcount_value(&r), SAT);
}

KCASE(refcount, inc_not_zero)
{
	EXPECTING_WARNINGS();
	refcount_t r = REFCOUNT_INIT(0);
	KEXPECT_FALSE(refcount_inc_not_zero(&r));
	KEXPECT_EQ(refcount_value(&r), 0u);
	refcount_assign(&r, 5);
	KEXPECT_TRUE(refcount_inc_not_zero(&r));
	KEXPECT_EQ(refcount_value(&r), 6u);
	refcount_assign(&r, 0x7fffffff);
	KEXPECT_TRUE(refcount_inc_not_zero(&r)); // still "not zero", but saturated
	KEXPECT_EQ(refcount_value(&r), SAT);
	KEXPECT_TRUE(refcount_inc_not_zero(&r));
	KEXPECT_EQ(refcount_value(&r), SAT);
}

KCASE(refcount, decrements_at_the_boundaries)
{
	EXPECTING_WARNINGS();
	refcount_t r = REFCOUNT_INIT(1);
	KEXPECT_TRUE(refcount_dec_and_test(&r));
	KEXPECT_EQ(refcount_value(&r), 0u);
	KEXPECT_FALSE(refcount_dec_and_test(&r)); // underflow
	KEXPECT_EQ(refcount_value(&r), SAT);
	KEXPECT_FALSE(refcount_dec_and_test(&r)); // saturated stays saturated
	KEXPECT_EQ(refcount_value(&r), SAT);

	refcount_assign(&r, 5);
	KEXPECT_FALSE(refcount_sub_and_test(3, &r));
	KEXPECT_EQ(refcount_value(&r), 2u);
	KEXPECT_FALSE(refcount_sub_and_test(3, &r));
	KEXPECT_EQ(refcount_value(&r), SAT);
	refcount_assign(&r, 3);
	KEXPECT_TRUE(refcount_sub_and_test(3, &r));

	refcount_assign(&r, 2);
	refcount_drop(&r);
	KEXPECT_EQ(refcount_value(&r), 1u);
	refcount_drop(&r); // hit 0: leak instead
	KEXPECT_EQ(refcount_value(&r), SAT);
}

KCASE(refcount, dec_not_one_and_dec_if_one)
{
	EXPECTING_WARNINGS();
	refcount_t r = REFCOUNT_INIT(1);
	KEXPECT_FALSE(refcount_dec_not_one(&r));
	KEXPECT_EQ(refcount_value(&r), 1u);
	refcount_assign(&r, 3);
	KEXPECT_TRUE(refcount_dec_not_one(&r));
	KEXPECT_EQ(refcount_value(&r), 2u);
	refcount_assign(&r, REFCOUNT_SATURATION_VALUE);
	KEXPECT_TRUE(refcount_dec_not_one(&r));
	KEXPECT_EQ(refcount_value(&r), SAT);
	refcount_assign(&r, 0);
	KEXPECT_TRUE(refcount_dec_not_one(&r)); // underflow: warned, left alone
	KEXPECT_EQ(refcount_value(&r), 0u);

	refcount_assign(&r, 2);
	KEXPECT_FALSE(refcount_dec_if_one(&r));
	KEXPECT_EQ(refcount_value(&r), 2u);
	refcount_assign(&r, 1);
	KEXPECT_TRUE(refcount_dec_if_one(&r));
	KEXPECT_EQ(refcount_value(&r), 0u);
}

KCASE(refcount, dec_and_lock_locks_only_at_zero)
{
	spinlock_t lock;
	spin_lock_init(&lock);
	refcount_t r = REFCOUNT_INIT(5);
	bool last = false, held = false;
	if (refcount_dec_and_lock(&r, &lock)) {
		last = true;
		spin_unlock(&lock);
	}
	KEXPECT_FALSE(last);
	KEXPECT_EQ(refcount_value(&r), 4u);
	KEXPECT_FALSE(spin_is_locked(&lock));

	refcount_assign(&r, 1);
	if (refcount_dec_and_lock(&r, &lock)) {
		last = true;
		held = spin_is_locked(&lock);
		spin_unlock(&lock);
	}
	KEXPECT_TRUE(last && held);
	KEXPECT_EQ(refcount_value(&r), 0u);

	unsigned long flags;
	refcount_assign(&r, 1);
	last = held = false;
	if (refcount_dec_and_lock_irqsave(&r, &lock, &flags)) {
		last = true;
		held = spin_is_locked(&lock);
		spin_unlock_irqrestore(&lock, flags);
	}
	KEXPECT_TRUE(last && held);

	mutex m;
	mutex_init(&m);
	refcount_assign(&r, 2);
	last = held = false;
	if (refcount_dec_and_mutex_lock(&r, &m)) {
		last = true;
		mutex_unlock(&m);
	}
	KEXPECT_FALSE(last);
	KEXPECT_FALSE(mutex_is_locked(&m));
	if (refcount_dec_and_mutex_lock(&r, &m)) {
		last = true;
		held = mutex_is_locked(&m);
		mutex_unlock(&m);
	}
	KEXPECT_TRUE(last && held);
}

struct counted {
	kref ref;
	int released;
};

inline void release_counted(kref *k)
{
	reinterpret_cast<counted *>(k)->released++;
}

KCASE(refcount, kref_releases_on_last_put)
{
	counted c = {KREF_INIT(0), 0};
	kref_initialise(&c.ref);
	kref_get(&c.ref);
	KEXPECT_TRUE(kref_get_if_live(&c.ref));
	KEXPECT_EQ(kref_read(&c.ref), 3u);
	KEXPECT_EQ(kref_put(&c.ref, release_counted), 0);
	KEXPECT_EQ(kref_put(&c.ref, release_counted), 0);
	KEXPECT_EQ(c.released, 0);
	KEXPECT_EQ(kref_put(&c.ref, release_counted), 1);
	KEXPECT_EQ(c.released, 1);
	KEXPECT_FALSE(kref_get_if_live(&c.ref));
}

inline lockref make_lockref(int count)
{
	lockref lr;
	lr.lock_count = 0;
	spin_lock_init(&lr.lock);
	lr.count = count;
	return lr;
}

KCASE(lockref, fast_path_conditions)
{
	lockref lr = make_lockref(1);
	lockref_get(&lr);
	KEXPECT_EQ(lr.count, 2);
	KEXPECT_EQ(lr.lock_count, 2ULL << 32); // count in the high half
	KEXPECT_EQ(lockref_put_not_zero(&lr), 1);
	KEXPECT_EQ(lockref_put_not_zero(&lr), 0); // would reach 0
	KEXPECT_EQ(lr.count, 1);
	KEXPECT_EQ(lockref_put_return(&lr), 0);
	KEXPECT_EQ(lockref_put_return(&lr), -1);
	KEXPECT_EQ(lr.count, 0);
	KEXPECT_EQ(lockref_get_not_zero(&lr), 0);
	KEXPECT_EQ(lockref_get_not_dead(&lr), 1);
	KEXPECT_EQ(lr.count, 1);
	KEXPECT_EQ(lockref_get_or_lock(&lr), 1);
	KEXPECT_EQ(lockref_put_or_lock(&lr), 1);
	KEXPECT_EQ(lr.count, 1);
	KEXPECT_FALSE(spin_is_locked(&lr.lock));
}

KCASE(lockref, fallbacks_leave_the_lock_held)
{
	lockref lr = make_lockref(0);
	bool held = false;
	if (!lockref_get_or_lock(&lr)) {
		held = spin_is_locked(&lr.lock);
		lockref_mark_dead(&lr);
		spin_unlock(&lr.lock);
	}
	KEXPECT_TRUE(held);
	KEXPECT_EQ(lr.count, -128);
	KEXPECT_EQ(lockref_get_not_dead(&lr), 0);
	KEXPECT_EQ(lockref_get_not_zero(&lr), 0);

	lr = make_lockref(1);
	held = false;
	int put_while_held = 0;
	if (!lockref_put_or_lock(&lr)) {
		held = spin_is_locked(&lr.lock);
		// While the lock is held: no lock-free change, and put_return gives up.
		put_while_held = lockref_put_return(&lr);
		spin_unlock(&lr.lock);
	}
	KEXPECT_TRUE(held);
	KEXPECT_EQ(put_while_held, -1);
	KEXPECT_EQ(lr.count, 1);
}

} // namespace refcount_cases
