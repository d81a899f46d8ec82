// The slab allocator on the machine: kmalloc classes and their limits,
// churn of kmalloc sizes and caches with stamped objects (nothing handed
// out twice, counters that add up), and the debugging reports.
#include <asm/sysreg.h>
#include <zorka/cpumask.h>
#include <zorka/init.h>
#include <zorka/errno.h>
#include <zorka/hrtimer.h>
#include <zorka/ktest.h>
#include <zorka/mm.h>
#include <zorka/percpu-defs.h>
#include <zorka/prandom.h>
#include <zorka/slab.h>
#include <zorka/smp.h>
#include <zorka/timer.h>
#include <zorka/rcupdate.h>
#include <zorka/string.h>

#include "../../kernel/printk/internal.h"
#include "../../kernel/printk/printk_ringbuffer.h"
#include "../slab.h"

using namespace zorka;

namespace {

kmem_cache *cache_of(const void *p)
{
	return compound_head(virt_to_page(p))->slab_cache;
}

// Objects the cache has handed out and not got back, from its counters
// and lists.
long active_objects(kmem_cache *s)
{
	slab_census c;
	slab_take_census(s, &c);
	return (long)c.total_objects - (long)c.free_in_partial - (long)c.cpu_free;
}

// The log from a sequence number on, searched for a text.
struct log_mark {
	u64 seq = prb_next_seq(log_ring);

	bool contains(const char *text) const
	{
		static char buf[1024];
		printk_info info;
		printk_record r;
		prb_rec_init_rd(&r, &info, buf, sizeof(buf) - 1);
		u64 s;
		prb_for_each_record(seq, log_ring, s, &r) {
			buf[info.text_len < sizeof(buf) - 1 ? info.text_len : sizeof(buf) - 1] = '\0';
			if (strstr(buf, text))
				return true;
		}
		return false;
	}
};

// A stamp over an object's first and last words: its own address and a
// serial number.
struct stamped {
	u8 *p;
	size_t size;
	unsigned long serial;
	kmem_cache *from = nullptr; // nullptr: kmalloc
};

void stamped_free(stamped &o)
{
	if (o.from)
		kmem_cache_free(o.from, o.p);
	else
		kfree(o.p);
	o.p = nullptr;
}

// A cache of the churn tests' own, never merged with a kmalloc class: other
// CPUs' threads (workers, RCU) use the kmalloc classes at any moment, so
// only a private cache's counters can be compared exactly.
void churn_ctor(void *) {}
constexpr unsigned int CHURN_OBJ = 700;

kmem_cache *churn_cache_create()
{
	return kmem_cache_create("ktest_churn", CHURN_OBJ, 0, 0, churn_ctor);
}

void stamp(const stamped &o)
{
	memcpy(o.p, &o.serial, sizeof(o.serial));
	unsigned long addr = (unsigned long)o.p;
	if (o.size >= 16)
		memcpy(o.p + o.size - 8, &addr, sizeof(addr));
}

bool stamp_intact(const stamped &o)
{
	unsigned long serial, addr;
	memcpy(&serial, o.p, sizeof(serial));
	if (serial != o.serial)
		return false;
	if (o.size >= 16) {
		memcpy(&addr, o.p + o.size - 8, sizeof(addr));
		if (addr != (unsigned long)o.p)
			return false;
	}
	return true;
}

int count_from(const stamped *live, int n, const kmem_cache *s)
{
	int c = 0;
	for (int i = 0; i < n; i++)
		c += live[i].p && live[i].from == s;
	return c;
}

bool overlaps(const stamped *live, int n, const u8 *p, size_t size)
{
	for (int i = 0; i < n; i++)
		if (p < live[i].p + live[i].size && live[i].p < p + size)
			return true;
	return false;
}

} // namespace

KTEST(slab, kmalloc_classes_sizes_and_alignment)
{
	struct {
		size_t size;
		const char *cache; // nullptr: a page block of `ksize`
		size_t ksize;
	} cases[] = {
		{1, "kmalloc-128", 128},     {128, "kmalloc-128", 128},   {129, "kmalloc-256", 256},
		{200, "kmalloc-256", 256},   {257, "kmalloc-512", 512},   {1024, "kmalloc-1k", 1024},
		{2049, "kmalloc-4k", 4096},  {8192, "kmalloc-8k", 8192},  {8193, nullptr, 16384},
		{16385, nullptr, 32768},
	};
	for (const auto &c : cases) {
		void *p = kmalloc(c.size, GFP_KERNEL);
		KT_EXPECT_TRUE(p != nullptr);
		if (!p)
			continue;
		KT_EXPECT_EQ((unsigned long)p & (ARCH_KMALLOC_MINALIGN - 1), 0UL);
		KT_EXPECT_EQ(ksize(p), c.ksize);
		if (c.cache)
			KT_EXPECT_STREQ(cache_of(p)->name, c.cache);
		else
			KT_EXPECT_FALSE(kmem_valid_obj(p));
		kfree(p);
	}
	// Zero bytes: the zero-size pointer, which kfree takes, as NULL.
	void *z = kmalloc(0, GFP_KERNEL);
	KT_EXPECT_PTR_EQ(z, ZERO_SIZE_PTR);
	kfree(z);
	kfree(nullptr);
	KT_EXPECT_EQ(ksize(z), 0UL);

	// The kind follows the flags; reclaimable wins over accounted.
	void *r = kmalloc(100, GFP_KERNEL | __GFP_RECLAIMABLE | __GFP_ACCOUNT);
	void *a = kmalloc(100, GFP_KERNEL | __GFP_ACCOUNT);
	KT_EXPECT_STREQ(cache_of(r)->name, "kmalloc-rcl-128");
	KT_EXPECT_STREQ(cache_of(a)->name, "kmalloc-cg-128");
	kfree(r);
	kfree(a);
}

// The order choice sees the machine's CPUs: 4 want 16 objects a slab.
KTEST(slab, slab_geometry_follows_the_cpu_count)
{
	// All CPU ids of this machine are present once the secondaries are.
	KT_EXPECT_EQ(slab_nr_cpus(), nr_cpu_ids);
	unsigned int wanted = slab_wanted_objects(slab_nr_cpus());
	kmem_cache *s = kmalloc_caches[KMALLOC_NORMAL][kmalloc_index(256)];
	KT_EXPECT_EQ(oo_objects(s->oo), (4096U << oo_order(s->oo)) / 256);
	if (num_possible_cpus() == 4) {
		KT_EXPECT_EQ(wanted, 16U);
		KT_EXPECT_EQ(oo_order(s->oo), 0U);
		KT_EXPECT_EQ(oo_objects(s->oo), 16U);
	}
	// kmem_cache_cpu: (freelist, tid) first; each CPU's tid starts at
	// its number and steps by 32.
	kmem_cache *c = kmem_cache_create("ktest_tid", 64, 0, 0, nullptr);
	KT_EXPECT_TRUE(c != nullptr);
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		KT_EXPECT_EQ(per_cpu_ptr(c->cpu_slab, cpu)->tid, (unsigned long)cpu);
	void *o = kmem_cache_alloc(c, GFP_KERNEL);
	unsigned long tid = this_cpu_ptr(c->cpu_slab)->tid;
	KT_EXPECT_EQ(tid % TID_STEP, (unsigned long)smp_processor_id());
	void *o2 = kmem_cache_alloc(c, GFP_KERNEL); // the fast path
	KT_EXPECT_EQ(this_cpu_ptr(c->cpu_slab)->tid, tid + TID_STEP);
	kmem_cache_free(c, o2);
	KT_EXPECT_EQ(this_cpu_ptr(c->cpu_slab)->tid, tid + 2 * TID_STEP);
	kmem_cache_free(c, o);
	kmem_cache_destroy(c);
}

// The size mix of the benchmarks (bench/slab_bench*): mostly small.
constexpr size_t BENCH_MIX[] = {32, 128, 64, 256, 96, 512, 128, 1024, 48, 2048, 200, 4096, 16, 8192, 100, 700};

// A kmalloc/kfree pair on a warm CPU slab hands back the same object each
// time (the CPU free list is last in, first out). Also the benchmark's
// read-out: under -icount the cycle counter counts instructions.
KTEST(slab, fast_path_pairs_reuse_the_same_object)
{
	constexpr int PAIRS = 1000;
	static constexpr size_t sizes[] = {32, 256, 2048};
	for (size_t size : sizes) {
		void *first = kmalloc(size, GFP_KERNEL);
		kfree(first);
		int moved = 0;
		u64 start = read_sysreg(pmccntr_el0);
		for (int i = 0; i < PAIRS; i++) {
			void *p = kmalloc(size, GFP_KERNEL);
			moved += p != first;
			kfree(p);
		}
		u64 spent = read_sysreg(pmccntr_el0) - start;
		KT_EXPECT_EQ(moved, 0);
		pr_info("# instructions per kmalloc/kfree pair (%zu bytes): %llu\n", size,
			(unsigned long long)(spent / PAIRS));
	}
	static void *held[16];
	u64 start = read_sysreg(pmccntr_el0);
	for (int round = 0; round < 100; round++) {
		for (int i = 0; i < 16; i++)
			held[i] = kmalloc(BENCH_MIX[i], GFP_KERNEL);
		for (int i = 0; i < 16; i++)
			kfree(held[i]);
	}
	u64 spent = read_sysreg(pmccntr_el0) - start;
	pr_info("# instructions per kmalloc/kfree pair (mix): %llu\n", (unsigned long long)(spent / 1600));
}

KTEST(slab, init_on_alloc_zeroes_reused_objects)
{
	auto *a = (u8 *)kmalloc(100, GFP_KERNEL);
	memset(a, 0xa5, 128);
	kfree(a);
	auto *b = (u8 *)kmalloc(100, GFP_KERNEL);
	KT_EXPECT_PTR_EQ(a, b); // the CPU free list is last in, first out
	for (int i = 0; i < 128; i++)
		if (b[i]) {
			KT_FAIL("byte %d not zeroed", i);
			break;
		}
	kfree(b);
}

KTEST(slab, krealloc_keeps_or_moves_contents)
{
	auto *p = (char *)kmalloc(20, GFP_KERNEL);
	strcpy(p, "slab object");
	KT_EXPECT_PTR_EQ(krealloc(p, 100, GFP_KERNEL), p); // still fits in 128
	auto *q = (char *)krealloc(p, 1000, GFP_KERNEL);
	KT_EXPECT_TRUE(q != p);
	KT_EXPECT_STREQ(q, "slab object");
	KT_EXPECT_PTR_EQ(krealloc(q, 0, GFP_KERNEL), ZERO_SIZE_PTR);
}

// Random sizes across every class and beyond, stamped while live: no two
// live objects overlap, no stamp is overwritten, and every class's counters
// come back to where they were.
KTEST(slab, kmalloc_churn_hands_nothing_out_twice)
{
	constexpr int LIVE = 256;
	constexpr int ROUNDS = 6000;
	static stamped live[LIVE];
	static const size_t sizes[] = {1, 8, 24, 64, 100, 128, 129, 200, 256, 300, 512, 700,
				       1024, 1500, 2048, 3000, 4096, 5000, 8192, 9000, 20000};
	kmem_cache *own = churn_cache_create();
	if (!own) {
		KT_FAIL("no private cache");
		return;
	}

	rnd_state rs = {0x1234567, 0x89abcdef, 0x13579bdf, 0x2468ace0};
	int n = 0, bad_overlap = 0, bad_stamp = 0;
	unsigned long serial = 0;
	for (int round = 0; round < ROUNDS; round++) {
		u32 r = prandom_u32_state(&rs);
		if (n < LIVE && (n == 0 || (r & 3) != 0 || n < LIVE / 2)) {
			// One allocation in eight from the private cache.
			bool from_own = ((r >> 4) & 7) == 0;
			size_t size = from_own ? CHURN_OBJ : sizes[(r >> 8) % (sizeof(sizes) / sizeof(sizes[0]))];
			auto *p = (u8 *)(from_own ? kmem_cache_alloc(own, GFP_KERNEL) : kmalloc(size, GFP_KERNEL));
			if (!p) {
				KT_FAIL("allocation of %zu failed", size);
				break;
			}
			if (overlaps(live, n, p, size))
				bad_overlap++;
			live[n] = {p, size, ++serial, from_own ? own : nullptr};
			stamp(live[n]);
			n++;
			if (from_own)
				KT_EXPECT_EQ(active_objects(own), (long)count_from(live, n, own));
		} else {
			int i = (int)((r >> 8) % (u32)n);
			if (!stamp_intact(live[i]))
				bad_stamp++;
			stamped_free(live[i]);
			live[i] = live[--n];
		}
	}
	KT_EXPECT_EQ(active_objects(own), (long)count_from(live, n, own));
	for (int i = 0; i < n; i++) {
		if (!stamp_intact(live[i]))
			bad_stamp++;
		stamped_free(live[i]);
	}
	KT_EXPECT_EQ(bad_overlap, 0);
	KT_EXPECT_EQ(bad_stamp, 0);
	KT_EXPECT_EQ(active_objects(own), 0);
	kmem_cache_destroy(own);
}

namespace {

constexpr u32 CTOR_MAGIC = 0xfeedf00d;
int ctor_calls;
void magic_ctor(void *p)
{
	ctor_calls++;
	*(u32 *)p = CTOR_MAGIC;
}

} // namespace

// Caches of several shapes churned together; the counters of each match
// what is live throughout, and every cache empties and goes away.
KTEST(slab, cache_churn_keeps_counters_exact)
{
	struct shape {
		const char *name;
		unsigned int size, align;
		slab_flags_t flags;
		void (*ctor)(void *);
		kmem_cache *s;
	} shapes[] = {
		{"ktest_24", 24, 0, 0, nullptr, nullptr},
		{"ktest_40_a64", 40, 64, 0, nullptr, nullptr},
		{"ktest_ctor", 200, 0, 0, magic_ctor, nullptr},
		{"ktest_hw", 96, 0, SLAB_HWCACHE_ALIGN, nullptr, nullptr},
		{"ktest_1500", 1500, 0, 0, nullptr, nullptr},
		{"ktest_rcu", 300, 0, SLAB_DESTROY_BY_RCU, nullptr, nullptr},
	};
	constexpr int NS = sizeof(shapes) / sizeof(shapes[0]);
	for (auto &sh : shapes) {
		sh.s = kmem_cache_create(sh.name, sh.size, sh.align, sh.flags, sh.ctor);
		KT_EXPECT_TRUE(sh.s != nullptr);
		if (!sh.s)
			return;
	}

	constexpr int LIVE = 300;
	static stamped live[LIVE];
	static int owner[LIVE];
	int n = 0, bad_overlap = 0, bad_stamp = 0, bad_align = 0, bad_ctor = 0;
	long count[NS] = {};
	unsigned long serial = 0;
	rnd_state rs = {0x7654321, 0xfedcba98, 0x0badcafe, 0x31415926};
	for (int round = 0; round < 8000; round++) {
		u32 r = prandom_u32_state(&rs);
		int k = (int)((r >> 4) % NS);
		if (n < LIVE && ((r & 3) != 0 || n < 20)) {
			auto *p = (u8 *)kmem_cache_alloc(shapes[k].s, GFP_KERNEL);
			if (!p) {
				KT_FAIL("%s: allocation failed", shapes[k].name);
				break;
			}
			if (shapes[k].align && ((unsigned long)p & (shapes[k].align - 1)))
				bad_align++;
			if (shapes[k].ctor && *(u32 *)p != CTOR_MAGIC)
				bad_ctor++;
			if (overlaps(live, n, p, shapes[k].size))
				bad_overlap++;
			live[n] = {p, shapes[k].size, ++serial};
			owner[n] = k;
			stamp(live[n]);
			count[k]++;
			n++;
		} else if (n) {
			int i = (int)((r >> 8) % (u32)n);
			if (!stamp_intact(live[i]))
				bad_stamp++;
			// Constructed caches get their objects back as the
			// constructor left them.
			if (shapes[owner[i]].ctor)
				*(u32 *)live[i].p = CTOR_MAGIC;
			kmem_cache_free(shapes[owner[i]].s, live[i].p);
			count[owner[i]]--;
			live[i] = live[--n];
			owner[i] = owner[n];
		}
		if (round % 1000 == 999)
			for (int j = 0; j < NS; j++)
				KT_EXPECT_EQ(active_objects(shapes[j].s), count[j]);
	}
	KT_EXPECT_EQ(bad_overlap, 0);
	KT_EXPECT_EQ(bad_stamp, 0);
	KT_EXPECT_EQ(bad_align, 0);
	KT_EXPECT_EQ(bad_ctor, 0);
	KT_EXPECT_GT(ctor_calls, 0);

	for (int i = 0; i < n; i++) {
		if (shapes[owner[i]].ctor)
			*(u32 *)live[i].p = CTOR_MAGIC;
		kmem_cache_free(shapes[owner[i]].s, live[i].p);
	}
	log_mark mark;
	for (auto &sh : shapes) {
		KT_EXPECT_EQ(active_objects(sh.s), 0L);
		KT_EXPECT_GE(validate_slab_cache(sh.s), 0L);
		// Empty: shrinking gives every slab back.
		KT_EXPECT_EQ(kmem_cache_shrink(sh.s), 0);
		kmem_cache_destroy(sh.s);
	}
	KT_EXPECT_FALSE(mark.contains("still has objects"));
	KT_EXPECT_FALSE(mark.contains("counted but counter"));
}

KTEST(slab, bulk_allocation_and_free)
{
	kmem_cache *s = kmem_cache_create("ktest_bulk", 72, 0, 0, nullptr);
	static void *objs[200];
	KT_EXPECT_EQ(kmem_cache_alloc_bulk(s, GFP_KERNEL, 200, objs), 200);
	KT_EXPECT_EQ(active_objects(s), 200L);
	int dup = 0;
	for (int i = 0; i < 200; i++)
		for (int j = 0; j < i; j++)
			if (objs[i] == objs[j])
				dup++;
	KT_EXPECT_EQ(dup, 0);
	// Interleave the slabs, leave holes: each entry is consumed.
	objs[17] = nullptr;
	void *held = objs[18];
	objs[18] = nullptr;
	kmem_cache_free_bulk(s, 200, objs);
	for (int i = 0; i < 200; i++)
		if (objs[i]) {
			KT_FAIL("entry %d not consumed", i);
			break;
		}
	KT_EXPECT_EQ(active_objects(s), 2L); // objs[17] was lost on purpose: see below
	kmem_cache_free(s, held);
	KT_EXPECT_EQ(active_objects(s), 1L);
	log_mark mark;
	kmem_cache_destroy(s); // one object still live
	KT_EXPECT_TRUE(mark.contains("kmem_cache_destroy ktest_bulk: Slab cache still has objects"));
}

namespace {

int call_setup(const char *name, char *value)
{
	for (const obs_kernel_param *p = __setup_start; p < __setup_end; p++)
		if (!p->early && !strcmp(p->str, name))
			return p->setup_func(value);
	return -1;
}

} // namespace

// Merging is off unless asked for; then a compatible request shares the
// oldest fitting cache, while a constructor or debug flag keeps it apart.
KTEST(slab, merging_only_when_switched_on)
{
	static char none[] = "";
	kmem_cache *a = kmem_cache_create("ktest_merge_a", 100, 0, 0, nullptr);
	kmem_cache *b = kmem_cache_create("ktest_merge_b", 100, 0, 0, nullptr);
	KT_EXPECT_TRUE(a != b);

	KT_EXPECT_EQ(call_setup("slab_merge", none), 1);
	kmem_cache *c = kmem_cache_create("ktest_merge_c", 98, 0, 0, nullptr);
	kmem_cache *d = kmem_cache_create("ktest_merge_d", 100, 0, 0, magic_ctor);
	kmem_cache *e = kmem_cache_create("ktest_merge_e", 100, 0, SLAB_RED_ZONE, nullptr);
	KT_EXPECT_EQ(call_setup("slab_nomerge", none), 1);
	KT_EXPECT_PTR_EQ(c, a); // the oldest compatible cache
	KT_EXPECT_EQ(a->refcount, 2);
	KT_EXPECT_TRUE(d != a && d != b);
	KT_EXPECT_TRUE(e != a && e != b);

	void *o = kmem_cache_alloc(c, GFP_KERNEL);
	KT_EXPECT_PTR_EQ(cache_of(o), a);
	kmem_cache_free(c, o);
	kmem_cache_destroy(c); // drops the alias only
	KT_EXPECT_EQ(a->refcount, 1);
	kmem_cache_destroy(a);
	kmem_cache_destroy(b);
	kmem_cache_destroy(d);
	kmem_cache_destroy(e);
}

// Flags a creator may not pass fail the creation with a warning.
KTEST(slab, creation_refuses_internal_flags)
{
	log_mark mark;
	KT_EXPECT_TRUE(kmem_cache_create("ktest_bad", 64, 0, SLAB_CMPXCHG_DOUBLE, nullptr) == nullptr);
	KT_EXPECT_TRUE(mark.contains("kmem_cache_create_usercopy(ktest_bad) failed with error -22"));
}

namespace {

// Leaves a slab in the running CPU's record: one object taken and given
// back.
int take_and_return(void *arg)
{
	auto *s = (kmem_cache *)arg;
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	if (!p)
		return -ENOMEM;
	kmem_cache_free(s, p);
	return 0;
}

} // namespace

// Shrinking and destroying reach the slabs held in every CPU's record, not
// only the caller's.
KTEST(slab, shrink_and_destroy_flush_every_cpu)
{
	kmem_cache *s = kmem_cache_create("ktest_flush", 256, 0, 0, churn_ctor);
	if (!s) {
		KT_FAIL("no cache");
		return;
	}
	unsigned int cpu, used = 0;
	for_each_online_cpu(cpu) {
		KT_EXPECT_EQ(smp_call_on_cpu(cpu, take_and_return, s, false), 0);
		used++;
	}
	KT_EXPECT_GE(used, 2U);
	slab_census c;
	slab_take_census(s, &c);
	KT_EXPECT_GE(c.nr_slabs, 1UL);
	KT_EXPECT_EQ(kmem_cache_shrink(s), 0);
	slab_take_census(s, &c);
	KT_EXPECT_EQ(c.nr_slabs, 0UL);
	for_each_online_cpu(cpu) {
		kmem_cache_cpu *c = per_cpu_ptr(s->cpu_slab, cpu);
		KT_EXPECT_TRUE(!c->page && !c->partial);
	}

	// Again, and straight to destruction: nothing is reported left over.
	for_each_online_cpu(cpu)
		KT_EXPECT_EQ(smp_call_on_cpu(cpu, take_and_return, s, false), 0);
	log_mark mark;
	kmem_cache_destroy(s);
	KT_EXPECT_FALSE(mark.contains("Slab cache still has objects"));
}

// A debugged cache catches a write past the object and a double free,
// reports them in the fixed layout and keeps both objects out of use.
KTEST(slab_debug, red_zone_overflow_is_reported_and_the_free_abandoned)
{
	kmem_cache *s = kmem_cache_create("ktest_debug", 40, 0,
					  SLAB_SANITY_CHECKS | SLAB_RED_ZONE | SLAB_POISON | SLAB_STORE_USER,
					  nullptr);
	KT_EXPECT_TRUE(s != nullptr);
	if (!s)
		return;
	auto *p = (u8 *)kmem_cache_alloc(s, GFP_KERNEL);
	KT_EXPECT_EQ(active_objects(s), 1L);
	log_mark mark;
	p[40] = 0x11; // one byte into the right red zone
	kmem_cache_free(s, p);
	KT_EXPECT_TRUE(mark.contains("============================================================================="));
	KT_EXPECT_TRUE(mark.contains("BUG ktest_debug ("));
	KT_EXPECT_TRUE(mark.contains("): Right Redzone overwritten"));
	KT_EXPECT_TRUE(mark.contains("First byte 0x11 instead of 0xcc"));
	KT_EXPECT_TRUE(mark.contains("FIX ktest_debug: Restoring Right Redzone"));
	KT_EXPECT_TRUE(mark.contains("FIX ktest_debug: Object at 0x"));
	KT_EXPECT_TRUE(mark.contains("not freed"));
	// The red zone is whole again and the object still counted in use.
	KT_EXPECT_EQ(p[40], (u8)0xcc);
	KT_EXPECT_EQ(active_objects(s), 1L);

	// Freed now that it is intact.
	log_mark clean;
	kmem_cache_free(s, p);
	KT_EXPECT_FALSE(clean.contains("BUG ktest_debug"));
	KT_EXPECT_EQ(active_objects(s), 0L);
	kmem_cache_destroy(s);
}

KTEST(slab_debug, double_free_is_reported_and_ignored)
{
	kmem_cache *s = kmem_cache_create("ktest_dfree", 64, 0,
					  SLAB_SANITY_CHECKS | SLAB_RED_ZONE | SLAB_POISON | SLAB_STORE_USER,
					  nullptr);
	KT_EXPECT_TRUE(s != nullptr);
	if (!s)
		return;
	void *keep = kmem_cache_alloc(s, GFP_KERNEL); // keeps the slab partial
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	kmem_cache_free(s, p);
	log_mark mark;
	kmem_cache_free(s, p);
	KT_EXPECT_TRUE(mark.contains("BUG ktest_dfree ("));
	KT_EXPECT_TRUE(mark.contains("): Object already free"));
	KT_EXPECT_TRUE(mark.contains("Allocated in "));
	KT_EXPECT_TRUE(mark.contains("Freed in "));
	KT_EXPECT_TRUE(mark.contains("not freed"));
	KT_EXPECT_EQ(active_objects(s), 1L);
	// The object went back once: two allocations give two objects.
	void *a = kmem_cache_alloc(s, GFP_KERNEL);
	void *b = kmem_cache_alloc(s, GFP_KERNEL);
	KT_EXPECT_TRUE(a != b);
	KT_EXPECT_EQ(validate_slab_cache(s) >= 0, true);
	kmem_cache_free(s, a);
	kmem_cache_free(s, b);
	kmem_cache_free(s, keep);
	KT_EXPECT_EQ(active_objects(s), 0L);
	kmem_cache_destroy(s);
}

// Poisoned free objects: a write after free shows at the next allocation
// check, and the slab is taken out of use.
KTEST(slab_debug, use_after_free_write_is_caught_by_poison)
{
	kmem_cache *s = kmem_cache_create("ktest_poison", 64, 0, SLAB_SANITY_CHECKS | SLAB_POISON, nullptr);
	KT_EXPECT_TRUE(s != nullptr);
	if (!s)
		return;
	auto *keep = (u8 *)kmem_cache_alloc(s, GFP_KERNEL);
	auto *p = (u8 *)kmem_cache_alloc(s, GFP_KERNEL);
	kmem_cache_free(s, p);
	p[3] = 0x00; // the free object's poison
	log_mark mark;
	void *q = kmem_cache_alloc(s, GFP_KERNEL);
	KT_EXPECT_TRUE(mark.contains("): Poison overwritten"));
	KT_EXPECT_TRUE(mark.contains("FIX ktest_poison: Marking all objects used"));
	KT_EXPECT_TRUE(q != p);
	kmem_cache_free(s, q);
	kmem_cache_free(s, keep);
	// p stays out of use for good, so the cache stays too.
}


// "slub_debug=" blocks: a listed cache gets its block's flags, every other
// one the flags of the block without a list; unknown letters are skipped.
KTEST(slab_debug, boot_option_blocks_pick_flags_per_cache)
{
	slab_flags_t saved_flags = slub_debug_flags;
	char *saved_list = slub_debug_list;
	bool saved_enabled = slub_debug_enabled;

	static char opt1[] = "=FZ,dentry;P";
	KT_EXPECT_EQ(call_setup("slub_debug", opt1), 1);
	KT_EXPECT_EQ(kmem_cache_flags(64, 0, "dentry"), SLAB_SANITY_CHECKS | SLAB_RED_ZONE);
	KT_EXPECT_EQ(kmem_cache_flags(64, 0, "inode_cache"), SLAB_POISON);

	slub_debug_flags = 0; // as at boot
	static char opt2[] = "=,kmalloc-*";
	KT_EXPECT_EQ(call_setup("slub_debug", opt2), 1);
	KT_EXPECT_EQ(kmem_cache_flags(64, 0, "kmalloc-256"), SLUB_DEBUG_DEFAULTS);
	KT_EXPECT_EQ(kmem_cache_flags(64, 0, "kmalloc"), 0U);

	log_mark mark;
	static char opt3[] = "=FXU";
	KT_EXPECT_EQ(call_setup("slub_debug", opt3), 1);
	KT_EXPECT_TRUE(mark.contains("slub_debug option 'X' unknown. skipped"));
	KT_EXPECT_EQ(kmem_cache_flags(64, 0, "any"), SLAB_SANITY_CHECKS | SLAB_STORE_USER);
	// A debugging tool's cache is spared the store-user default.
	KT_EXPECT_EQ(kmem_cache_flags(64, SLAB_NO_LEAK_TRACE, "any"), SLAB_NO_LEAK_TRACE | SLAB_SANITY_CHECKS);

	static char opt4[] = "";
	KT_EXPECT_EQ(call_setup("slub_debug", opt4), 1);
	KT_EXPECT_EQ(slub_debug_flags, SLUB_DEBUG_DEFAULTS);

	slub_debug_flags = saved_flags;
	slub_debug_list = saved_list;
	slub_debug_enabled = saved_enabled;
}


namespace {

// Allocations from a high-resolution timer's hard-interrupt callback,
// landing in the middle of the thread's own allocations and frees.
struct irq_churn {
	hrtimer timer;
	stamped ring[32];
	kmem_cache *own;
	unsigned long serial = 1UL << 40;
	int fired = 0, failed = 0, bad_stamp = 0;
};
irq_churn ic;

hrtimer_restart irq_churn_fn(hrtimer *t)
{
	static const size_t sizes[] = {8, 96, 128, 300, 1024, 3000, CHURN_OBJ};
	constexpr int NSIZES = sizeof(sizes) / sizeof(sizes[0]);
	stamped &slot = ic.ring[ic.fired % 32];
	if (slot.p) {
		if (!stamp_intact(slot))
			ic.bad_stamp++;
		stamped_free(slot);
	}
	// The last size comes from the private cache.
	bool from_own = ic.fired % NSIZES == NSIZES - 1;
	size_t size = sizes[ic.fired % NSIZES];
	auto *p = (u8 *)(from_own ? kmem_cache_alloc(ic.own, GFP_ATOMIC) : kmalloc(size, GFP_ATOMIC));
	if (p) {
		slot = {p, size, ++ic.serial, from_own ? ic.own : nullptr};
		stamp(slot);
	} else {
		ic.failed++;
	}
	ic.fired++;
	hrtimer_forward_now(t, 100000);
	return HRTIMER_RESTART;
}

} // namespace

KTEST(slab_irq, atomic_allocations_from_a_timer_interrupt_interleave_safely)
{
	constexpr int LIVE = 64;
	static stamped live[LIVE];
	kmem_cache *own = churn_cache_create();
	if (!own) {
		KT_FAIL("no private cache");
		return;
	}
	ic.own = own;

	local_irq_enable();
	hrtimer_init(&ic.timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
	ic.timer.function = irq_churn_fn;
	hrtimer_start(&ic.timer, 100000, HRTIMER_MODE_REL_HARD);

	rnd_state rs = {0x2345678, 0x9abcdef1, 0x3579bdf1, 0x468ace02};
	int n = 0, bad_stamp = 0, rounds = 0;
	unsigned long serial = 0;
	// Until the timer has run well over a hundred times among the
	// thread's own allocations.
	while (READ_ONCE(ic.fired) < 200 && rounds < 2000000) {
		rounds++;
		u32 r = prandom_u32_state(&rs);
		if (n < LIVE && (n == 0 || (r & 1))) {
			bool from_own = ((r >> 4) & 3) == 0;
			size_t size = from_own ? CHURN_OBJ : 8 + (r >> 8) % 2000;
			auto *p = (u8 *)(from_own ? kmem_cache_alloc(own, GFP_KERNEL) : kmalloc(size, GFP_KERNEL));
			if (!p)
				break;
			live[n] = {p, size, ++serial, from_own ? own : nullptr};
			stamp(live[n]);
			n++;
		} else {
			int i = (int)((r >> 8) % (u32)n);
			if (!stamp_intact(live[i]))
				bad_stamp++;
			stamped_free(live[i]);
			live[i] = live[--n];
		}
	}
	hrtimer_cancel(&ic.timer);
	// With the timer stopped, the private cache's counters must account
	// for exactly what both sides hold.
	KT_EXPECT_EQ(active_objects(own), (long)(count_from(live, n, own) + count_from(ic.ring, 32, own)));
	for (int i = 0; i < n; i++) {
		if (!stamp_intact(live[i]))
			bad_stamp++;
		stamped_free(live[i]);
	}
	for (auto &slot : ic.ring) {
		if (slot.p) {
			if (!stamp_intact(slot))
				ic.bad_stamp++;
			stamped_free(slot);
		}
	}
	KT_EXPECT_GE(ic.fired, 200);
	KT_EXPECT_EQ(ic.failed, 0);
	KT_EXPECT_EQ(ic.bad_stamp, 0);
	KT_EXPECT_EQ(bad_stamp, 0);
	KT_EXPECT_EQ(active_objects(own), 0);
	kmem_cache_destroy(own);
}
