// The random-number service, first form: inputs are folded into a
// SipHash-keyed pool and reads are the keyed hash of a counter. There is no
// entropy source yet (the device-tree seed, RNDR and interrupt timings come
// with the driver), so until process_random_ready_list is called the pool
// counts as unseeded and the first read gives the notice an unseeded read
// gives. Not fit for keys.
#include <zorka/errno.h>
#include <zorka/printk.h>
#include <zorka/random.h>
#include <zorka/siphash.h>
#include <zorka/spinlock.h>
#include <zorka/string.h>

namespace zorka {

namespace {

constinit DEFINE_SPINLOCK(pool_lock);
constinit siphash_key_t pool_key ZORKA_GUARDED_BY(pool_lock) = {
	{0x0123456789abcdefULL, 0xfedcba9876543210ULL}};
constinit u64 pool_counter ZORKA_GUARDED_BY(pool_lock);

constinit DEFINE_SPINLOCK(random_ready_list_lock);
constinit LIST_HEAD(random_ready_list);
constinit int crng_init; // 2: seeded
constinit bool unseeded_warned;

} // namespace

void add_device_randomness(const void *buf, size_t size)
{
	irqsave_guard g(&pool_lock);
	u64 h = __siphash_unaligned(buf, size, &pool_key);
	pool_key.key[0] ^= h;
	pool_key.key[1] = siphash_2u64(pool_key.key[1], h, &pool_key);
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
	auto *p = (u8 *)buf;
	irqsave_guard g(&pool_lock);
	while (nbytes) {
		u64 v = siphash_1u64(pool_counter++, &pool_key);
		size_t n = nbytes < 8 ? nbytes : 8;
		memcpy(p, &v, n);
		p += n;
		nbytes -= n;
	}
}

u32 get_random_u32()
{
	u32 v;
	get_random_bytes(&v, sizeof(v));
	return v;
}

u64 get_random_u64()
{
	u64 v;
	get_random_bytes(&v, sizeof(v));
	return v;
}

int get_random_bytes_arch(void *, size_t)
{
	return 0;
}

} // namespace zorka
