// Scatterlist chunk pools: five reserves of 8 to 128 entries.
#include <zorka/bitops.h>
#include <zorka/errno.h>
#include <zorka/idr.h>
#include <zorka/init.h>
#include <zorka/mempool.h>
#include <zorka/printk.h>
#include <zorka/sg_pool.h>
#include <zorka/slab.h>

namespace zorka {

namespace {

struct sg_pool {
	unsigned int size;
	const char *name;
	kmem_cache *slab;
	mempool_t *pool;
};

constexpr unsigned int SG_MEMPOOL_NR = 5;
constexpr unsigned int SG_MEMPOOL_SIZE = 2;

constinit sg_pool sg_pools[SG_MEMPOOL_NR] = {
	{8, "sgpool-8", nullptr, nullptr},
	{16, "sgpool-16", nullptr, nullptr},
	{32, "sgpool-32", nullptr, nullptr},
	{64, "sgpool-64", nullptr, nullptr},
	{128, "sgpool-128", nullptr, nullptr},
};
static_assert(SG_CHUNK_SIZE == SG_MAX_SINGLE_ALLOC);

unsigned int sg_pool_index(unsigned int nents)
{
	BUG_ON(nents > SG_CHUNK_SIZE);
	if (nents <= 8)
		return 0;
	// ceil(log2(nents)) - 3
	return (unsigned int)(64 - __builtin_clzl(nents - 1)) - 3;
}

} // namespace

scatterlist *sg_pool_alloc(unsigned int nents, gfp_t gfp)
{
	return (scatterlist *)mempool_alloc(sg_pools[sg_pool_index(nents)].pool, gfp);
}

void sg_pool_free(scatterlist *sgl, unsigned int nents)
{
	mempool_free(sgl, sg_pools[sg_pool_index(nents)].pool);
}

void sg_free_table_chained(sg_table *table, unsigned int nents_first_chunk)
{
	if (table->orig_nents <= nents_first_chunk)
		return;
	if (nents_first_chunk == 1)
		nents_first_chunk = 0;
	__sg_free_table(table, SG_CHUNK_SIZE, nents_first_chunk, sg_pool_free, table->orig_nents);
}

int sg_alloc_table_chained(sg_table *table, int nents, scatterlist *first_chunk, unsigned int nents_first_chunk)
{
	BUG_ON(!nents);
	if (first_chunk && nents_first_chunk) {
		if ((unsigned int)nents <= nents_first_chunk) {
			table->nents = table->orig_nents = (unsigned int)nents;
			sg_init_table(table->sgl, (unsigned int)nents);
			return 0;
		}
	}
	// One embedded entry cannot chain: such callers want a real list.
	if (nents_first_chunk <= 1) {
		first_chunk = nullptr;
		nents_first_chunk = 0;
	}
	int ret = __sg_alloc_table(table, (unsigned int)nents, SG_CHUNK_SIZE, first_chunk, nents_first_chunk,
				   GFP_ATOMIC, sg_pool_alloc);
	if (unlikely(ret))
		sg_free_table_chained(table, nents_first_chunk);
	return ret;
}

void sg_pool_exit()
{
	for (auto &sgp : sg_pools) {
		mempool_destroy(sgp.pool);
		kmem_cache_destroy(sgp.slab);
		sgp.pool = nullptr;
		sgp.slab = nullptr;
	}
}

asmlinkage __init int sg_pool_init()
{
	for (auto &sgp : sg_pools) {
		sgp.slab = kmem_cache_create(sgp.name, sgp.size * (unsigned int)sizeof(scatterlist), 0,
					     SLAB_HWCACHE_ALIGN, nullptr);
		if (!sgp.slab) {
			pr_err("SG_POOL: can't init sg slab %s\n", sgp.name);
			goto cleanup_sdb;
		}
		sgp.pool = mempool_create_slab_pool(SG_MEMPOOL_SIZE, sgp.slab);
		if (!sgp.pool) {
			pr_err("SG_POOL: can't init sg mempool %s\n", sgp.name);
			goto cleanup_sdb;
		}
	}
	return 0;

cleanup_sdb:
	sg_pool_exit();
	return -ENOMEM;
}
device_initcall(sg_pool_init);

namespace {
DEFINE_IDA(memregion_ids);
} // namespace

int memregion_alloc(gfp_t gfp)
{
	return ida_alloc(&memregion_ids, gfp);
}

void memregion_free(int id)
{
	ida_free(&memregion_ids, (unsigned int)id);
}

} // namespace zorka
