// Pool allocator cases shared by the host test and the in-kernel `genalloc`
// suite. Chunks that are never written to stand at made-up addresses.
#include <zorka/genalloc.h>
#include <zorka/ktest_case.h>

KCASE(genalloc, units_round_up_and_zero_size_takes_nothing)
{
	using namespace zorka;
	gen_pool *pool = gen_pool_create(5, -1);
	KEXPECT_TRUE(pool != nullptr);
	int owner_cookie;
	KEXPECT_EQ(gen_pool_add_owner(pool, 0x40000, 0x9000000, 4096, -1, &owner_cookie), 0);
	KEXPECT_EQ(gen_pool_size(pool), 4096u);
	void *owner = &owner;
	KEXPECT_EQ(gen_pool_alloc_owner(pool, 0, &owner), 0u);
	KEXPECT_TRUE(owner == nullptr);
	KEXPECT_EQ(gen_pool_avail(pool), 4096u);
	unsigned long a = gen_pool_alloc_owner(pool, 1, &owner);
	KEXPECT_EQ(a, 0x40000u);
	KEXPECT_TRUE(owner == &owner_cookie);
	KEXPECT_EQ(gen_pool_avail(pool), 4096u - 32);
	KEXPECT_EQ(gen_pool_alloc(pool, 33), 0x40020u); // two units
	KEXPECT_EQ(gen_pool_avail(pool), 4096u - 96);
	KEXPECT_EQ(gen_pool_virt_to_phys(pool, 0x40021), 0x9000021u);
	KEXPECT_EQ(gen_pool_virt_to_phys(pool, 0x41000), (phys_addr_t)-1);
	KEXPECT_TRUE(gen_pool_has_addr(pool, 0x40f00, 0x100));
	KEXPECT_FALSE(gen_pool_has_addr(pool, 0x40f00, 0x101));
	gen_pool_free_owner(pool, a, 1, &owner);
	KEXPECT_TRUE(owner == &owner_cookie);
	gen_pool_free(pool, 0x40020, 33);
	KEXPECT_EQ(gen_pool_avail(pool), 4096u);
	gen_pool_destroy(pool);
}

KCASE(genalloc, placement_functions_choose_their_run)
{
	using namespace zorka;
	gen_pool *pool = gen_pool_create(4, -1); // 16-byte units
	KEXPECT_EQ(gen_pool_add(pool, 0x10000, 1024, -1), 0);
	KEXPECT_EQ(gen_pool_add(pool, 0x20080, 1024, -1), 0); // = 128 mod 256
	// The chunk added last is tried first.
	unsigned long a = gen_pool_alloc(pool, 16);
	KEXPECT_EQ(a, 0x20080u);
	genpool_data_align align = {256};
	unsigned long b = gen_pool_alloc_algo(pool, 16, gen_pool_first_fit_align, &align);
	KEXPECT_EQ(b, 0x20100u);
	gen_pool_free(pool, a, 16);
	gen_pool_free(pool, b, 16);

	// Holes in the last chunk: units 0-4 free (5), 5 taken, 6-8 free (3),
	// 9 on taken.
	KEXPECT_EQ(gen_pool_alloc(pool, 1024), 0x20080u);
	gen_pool_free(pool, 0x20080, 5 * 16);
	gen_pool_free(pool, 0x20080 + 6 * 16, 3 * 16);
	KEXPECT_EQ(gen_pool_alloc_algo(pool, 32, gen_pool_best_fit, nullptr), 0x20080u + 6 * 16);
	gen_pool_free(pool, 0x20080 + 6 * 16, 32);
	KEXPECT_EQ(gen_pool_alloc(pool, 32), 0x20080u); // first fit takes the first hole
	gen_pool_free(pool, 0x20080, 32);

	// Fixed: exactly there, or nothing.
	genpool_data_fixed fixed = {6 * 16};
	unsigned long f = gen_pool_alloc_algo(pool, 48, gen_pool_fixed_alloc, &fixed);
	KEXPECT_EQ(f, 0x20080u + 6 * 16);
	fixed.offset = 4 * 16; // unit 5 is taken
	KEXPECT_EQ(gen_pool_alloc_algo(pool, 48, gen_pool_fixed_alloc, &fixed), 0x10000u + 4 * 16);
	gen_pool_free(pool, 0x10000 + 4 * 16, 48);
	gen_pool_free(pool, f, 48);

	// Order-aligned: a 3-unit request starts at a multiple of 4 units.
	gen_pool_free(pool, 0x20080 + 5 * 16, 16);
	gen_pool_free(pool, 0x20080 + 9 * 16, 1024 - 9 * 16);
	KEXPECT_EQ(gen_pool_alloc(pool, 16), 0x20080u);
	KEXPECT_EQ(gen_pool_alloc_algo(pool, 48, gen_pool_first_fit_order_align, nullptr),
		   0x20080u + 4 * 16);
	gen_pool_free(pool, 0x20080, 16);
	gen_pool_free(pool, 0x20080 + 4 * 16, 48);
	KEXPECT_EQ(gen_pool_avail(pool), 2048u);
	gen_pool_destroy(pool);
}
