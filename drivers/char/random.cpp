// The random-number service, first form: inputs are folded into a pool word
// that the random driver will take over. There is no entropy source yet
// (the device-tree seed, RNDR and interrupt timings come with the driver),
// so until process_random_ready_list is called the pool counts as unseeded
// and get_random_bytes hands out the pseudo-random generator's output with
// the notice an unseeded read gives.
#include <zorka/errno.h>
#include <zorka/printk.h>
#include <zorka/prandom.h>
#include <zorka/random.h>
#include <zorka/spinlock.h>

namespace zorka {

namespace {

constinit DEFINE_SPINLOCK(random_ready_list_lock);
constinit LIST_HEAD(random_ready_list);
constinit int crng_init; // 2: seeded
constinit bool unseeded_warned;
constinit u64 input_pool = 0x6a09e667f3bcc908ULL;

} // namespace

void add_device_randomness(const void *buf, size_t len)
{
	const u8 *p = (const u8 *)buf;
	u64 h = __atomic_load_n(&input_pool, __ATOMIC_RELAXED);
	for (size_t i = 0; i < len; i++)
		h = (h ^ p[i]) * 0x100000001b3ULL;
	__atomic_store_n(&input_pool, h, __ATOMIC_RELAXED);
}

int add_random_ready_callback(random_ready_callback *rdy)
{
	int err = -EALREADY;

	irqsave_guard g(&random_ready_list_lock);
	if (READ_ONCE(crng_init) < 2) {
		list_add(&rdy->list, &random_ready_list);
		err = 0;
	}
	return err;
}

void process_random_ready_list()
{
	unsigned long flags = _raw_spin_lock_irqsave(&random_ready_list_lock);

	WRITE_ONCE(crng_init, 2);
	while (!list_empty(&random_ready_list)) {
		random_ready_callback *rdy =
			list_first_entry(&random_ready_list, random_ready_callback, list);

		list_del_init(&rdy->list);
		// Callbacks may register others or read random bytes.
		_raw_spin_unlock_irqrestore(&random_ready_list_lock, flags);
		rdy->func(rdy);
		flags = _raw_spin_lock_irqsave(&random_ready_list_lock);
	}
	_raw_spin_unlock_irqrestore(&random_ready_list_lock, flags);
}

void get_random_bytes(void *buf, size_t nbytes)
{
	if (READ_ONCE(crng_init) < 2 && !unseeded_warned) {
		unseeded_warned = true;
		printk(KERN_NOTICE "random: %s called from %pS with crng_init=%d\n", "get_random_bytes",
		       __builtin_return_address(0), READ_ONCE(crng_init));
	}
	prandom_bytes(buf, nbytes);
}

int get_random_bytes_arch(void *, size_t)
{
	return 0;
}

} // namespace zorka
