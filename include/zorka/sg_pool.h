// Chained scatter-gather tables from reserved pools of chunks, for paths
// that build them in atomic context; and memory-region IDs.
#pragma once

#include <zorka/compiler.h>
#include <zorka/scatterlist.h>

namespace zorka {

constexpr unsigned int SG_CHUNK_SIZE = 128;

[[nodiscard]] int sg_alloc_table_chained(sg_table *table, int nents, scatterlist *first_chunk,
					 unsigned int nents_first_chunk);
void sg_free_table_chained(sg_table *table, unsigned int nents_first_chunk);

// The builder's callbacks: a chunk of nents entries from its pool.
[[nodiscard]] scatterlist *sg_pool_alloc(unsigned int nents, gfp_t gfp);
void sg_pool_free(scatterlist *sgl, unsigned int nents);

asmlinkage int sg_pool_init();
void sg_pool_exit();

[[nodiscard]] int memregion_alloc(gfp_t gfp);
void memregion_free(int id);

} // namespace zorka
