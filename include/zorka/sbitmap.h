// Scalable bitmap allocator: small integers (tags) from a fixed range,
// cut into words on cache lines of their own, searched from a per-CPU hint,
// with frees batched through a separate cleared word. sbitmap_queue adds
// wait queues woken a batch at a time, in rotation.
//
// Per-CPU hints: until per-CPU areas exist, the hint array is NR_CPUS
// entries indexed by smp_processor_id().
#pragma once

#include <zorka/atomic.h>
#include <zorka/config.h>
#include <zorka/gfp.h>
#include <zorka/seq_file.h>
#include <zorka/types.h>
#include <zorka/wait.h>

namespace zorka {

constexpr int SBQ_WAIT_QUEUES = 8;
constexpr unsigned int SBQ_WAKE_BATCH = 8;

struct sbitmap_word {
	alignas(64) unsigned long depth; // usable bits in this word
	alignas(64) unsigned long word;  // allocated
	alignas(64) unsigned long cleared; // freed, still set in word
};
static_assert(__builtin_offsetof(sbitmap_word, word) == 64);
static_assert(__builtin_offsetof(sbitmap_word, cleared) == 128);

struct sbitmap {
	unsigned int depth;
	unsigned int shift; // log2 of bits per word, at most 6
	unsigned int map_nr;
	bool round_robin;
	sbitmap_word *map;
	unsigned int *alloc_hint; // NR_CPUS entries, or NULL
};

struct alignas(64) sbq_wait_state {
	atomic_t wait_cnt;
	wait_queue_head wait;
};

struct sbitmap_queue {
	sbitmap sb;
	unsigned int wake_batch;
	atomic_t wake_index;
	sbq_wait_state *ws;
	atomic_t ws_active;
	unsigned int min_shallow_depth;
};

struct sbq_wait {
	sbitmap_queue *sbq;
	wait_queue_entry wait;
};

inline void init_sbq_wait(sbq_wait *w)
{
	w->sbq = nullptr;
	init_wait_entry(&w->wait, 0);
}

[[nodiscard]] int sbitmap_init_node(sbitmap *sb, unsigned int depth, int shift, gfp_t flags, int node,
				    bool round_robin, bool alloc_hint);
void sbitmap_free(sbitmap *sb);
void sbitmap_resize(sbitmap *sb, unsigned int depth);
int sbitmap_get(sbitmap *sb);
int sbitmap_get_shallow(sbitmap *sb, unsigned long shallow_depth);
bool sbitmap_any_bit_set(const sbitmap *sb);
unsigned int sbitmap_weight(const sbitmap *sb);
void sbitmap_show(sbitmap *sb, seq_file *m);
void sbitmap_bitmap_show(sbitmap *sb, seq_file *m);

inline unsigned int sbitmap_nr_to_index(const sbitmap *sb, unsigned int bitnr) { return bitnr >> sb->shift; }
inline unsigned int sbitmap_nr_to_bit(const sbitmap *sb, unsigned int bitnr)
{
	return bitnr & ((1U << sb->shift) - 1);
}

// Freed now, in `word` itself (for users without a queue).
void sbitmap_clear_bit(sbitmap *sb, unsigned int bitnr);
// Freed through `cleared`, folded back by the next search of a full word.
void sbitmap_deferred_clear_bit(sbitmap *sb, unsigned int bitnr);

[[nodiscard]] int sbitmap_queue_init_node(sbitmap_queue *sbq, unsigned int depth, int shift,
					  bool round_robin, gfp_t flags, int node);
void sbitmap_queue_free(sbitmap_queue *sbq);
void sbitmap_queue_resize(sbitmap_queue *sbq, unsigned int depth);
void sbitmap_queue_min_shallow_depth(sbitmap_queue *sbq, unsigned int min_shallow_depth);
int __sbitmap_queue_get(sbitmap_queue *sbq);
int __sbitmap_queue_get_shallow(sbitmap_queue *sbq, unsigned int shallow_depth);
void sbitmap_queue_clear(sbitmap_queue *sbq, unsigned int nr, unsigned int cpu);
void sbitmap_queue_wake_up(sbitmap_queue *sbq);
void sbitmap_queue_wake_all(sbitmap_queue *sbq);
void sbitmap_queue_show(sbitmap_queue *sbq, seq_file *m);

void sbitmap_prepare_to_wait(sbitmap_queue *sbq, sbq_wait_state *ws, sbq_wait *sbq_wait, int state);
void sbitmap_finish_wait(sbitmap_queue *sbq, sbq_wait_state *ws, sbq_wait *sbq_wait);
void sbitmap_add_wait_queue(sbitmap_queue *sbq, sbq_wait_state *ws, sbq_wait *sbq_wait);
void sbitmap_del_wait_queue(sbq_wait *sbq_wait);

} // namespace zorka
