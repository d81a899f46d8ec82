// The strong random source, least form (see <zorka/random.h>).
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
constinit list_head ready_list ZORKA_GUARDED_BY(pool_lock) = LIST_HEAD_INIT(ready_list);

} // namespace

void add_device_randomness(const void *buf, size_t size)
{
	irqsave_guard g(&pool_lock);
	u64 h = __siphash_unaligned(buf, size, &pool_key);
	pool_key.key[0] ^= h;
	pool_key.key[1] = siphash_2u64(pool_key.key[1], h, &pool_key);
}

void get_random_bytes(void *buf, size_t nbytes)
{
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

int add_random_ready_callback(random_ready_callback *rdy)
{
	irqsave_guard g(&pool_lock);
	list_add_tail(&rdy->list, &ready_list);
	return 0;
}

} // namespace zorka
