// Scalable bitmap allocator and its wait queues.
#include <zorka/bitmap.h>
#include <zorka/bug.h>
#include <zorka/cpumask.h>
#include <zorka/errno.h>
#include <zorka/prandom.h>
#include <zorka/sbitmap.h>
#include <zorka/slab.h>
#include <zorka/smp.h>
#include <zorka/utility.h>

namespace zorka {

namespace {

// Hints are only ever this CPU's (or, when freeing, the freeing CPU's
// choice for another): single-word accesses, no ordering needed.
unsigned int hint_read(const sbitmap *sb) { return READ_ONCE(sb->alloc_hint[smp_processor_id()]); }
void hint_write(sbitmap *sb, unsigned int v) { WRITE_ONCE(sb->alloc_hint[smp_processor_id()], v); }

int init_alloc_hint(sbitmap *sb, gfp_t flags)
{
	unsigned int depth = sb->depth;
	sb->alloc_hint = (unsigned int *)kcalloc(NR_CPUS, sizeof(unsigned int), flags);
	if (!sb->alloc_hint)
		return -ENOMEM;
	if (depth && !sb->round_robin) {
		unsigned int cpu;
		for_each_possible_cpu(cpu)
			sb->alloc_hint[cpu] = prandom_u32() % depth;
	}
	return 0;
}

unsigned int update_alloc_hint_before_get(sbitmap *sb, unsigned int depth)
{
	unsigned int hint = hint_read(sb);
	if (unlikely(hint >= depth)) {
		hint = depth ? prandom_u32() % depth : 0;
		hint_write(sb, hint);
	}
	return hint;
}

void update_alloc_hint_after_get(sbitmap *sb, unsigned int depth, unsigned int hint, int nr)
{
	if (nr == -1) {
		// The map is full: start from the beginning next time.
		hint_write(sb, 0);
	} else if ((unsigned int)nr == hint || unlikely(sb->round_robin)) {
		// Move on from the bit just taken; never leave the hint at the
		// last bit, where a search could not wrap.
		hint = (unsigned int)nr + 1;
		if (hint >= depth - 1)
			hint = 0;
		hint_write(sb, hint);
	}
}

// Folds the bits freed through `cleared` back into `word`.
bool sbitmap_deferred_clear(sbitmap_word *map)
{
	if (!READ_ONCE(map->cleared))
		return false;
	unsigned long mask = xchg(&map->cleared, 0UL);
	__atomic_fetch_and(&map->word, ~mask, __ATOMIC_RELAXED);
	return true;
}

int __sbitmap_get_word(unsigned long *word, unsigned long depth, unsigned int hint, bool wrap)
{
	unsigned int nr;
	// Starting at 0 there is nothing to wrap to.
	wrap = wrap && hint;
	for (;;) {
		nr = (unsigned int)find_next_zero_bit(word, depth, hint);
		if (unlikely(nr >= depth)) {
			if (hint && wrap) {
				hint = 0;
				continue;
			}
			return -1;
		}
		if (!test_and_set_bit_lock(nr, word))
			break;
		// Another CPU won this bit.
		hint = nr + 1;
		if (hint >= depth - 1)
			hint = 0;
	}
	return (int)nr;
}

int sbitmap_find_bit_in_word(sbitmap_word *map, unsigned int depth, unsigned int alloc_hint, bool wrap)
{
	int nr;
	do {
		nr = __sbitmap_get_word(&map->word, depth, alloc_hint, wrap);
		if (nr != -1)
			break;
	} while (sbitmap_deferred_clear(map));
	return nr;
}

int sbitmap_find_bit(sbitmap *sb, unsigned int depth, unsigned int index, unsigned int alloc_hint,
		     bool wrap)
{
	int nr = -1;
	for (unsigned int i = 0; i < sb->map_nr; i++) {
		unsigned int word_depth = (unsigned int)min(READ_ONCE(sb->map[index].depth), (unsigned long)depth);
		nr = sbitmap_find_bit_in_word(&sb->map[index], word_depth, alloc_hint, wrap);
		if (nr != -1) {
			nr += (int)(index << sb->shift);
			break;
		}
		// Later words from their first bit, in ring order.
		alloc_hint = 0;
		if (++index >= sb->map_nr)
			index = 0;
	}
	return nr;
}

unsigned int sbitmap_calculate_shift(unsigned int depth)
{
	unsigned int shift = 6; // log2(BITS_PER_LONG)
	// Small maps spread over at least four words (cache lines).
	if (depth >= 4) {
		while ((4U << shift) > depth)
			shift--;
	}
	return shift;
}

} // namespace

int sbitmap_init_node(sbitmap *sb, unsigned int depth, int shift, gfp_t flags, int node, bool round_robin,
		      bool alloc_hint)
{
	if (shift < 0)
		shift = (int)sbitmap_calculate_shift(depth);
	unsigned int bits_per_word = 1U << shift;
	if (shift > 6)
		return -EINVAL;

	sb->shift = (unsigned int)shift;
	sb->depth = depth;
	sb->map_nr = (depth + bits_per_word - 1) / bits_per_word;
	sb->round_robin = round_robin;
	sb->map = nullptr;
	sb->alloc_hint = nullptr;

	// Hints first, even for an empty map, so freeing never sees garbage.
	if (alloc_hint && init_alloc_hint(sb, flags))
		return -ENOMEM;
	if (depth == 0)
		return 0;

	sb->map = (sbitmap_word *)kvzalloc(sb->map_nr * sizeof(*sb->map), flags);
	if (!sb->map) {
		kfree(sb->alloc_hint);
		sb->alloc_hint = nullptr;
		return -ENOMEM;
	}
	for (unsigned int i = 0; i < sb->map_nr; i++) {
		sb->map[i].depth = min(depth, bits_per_word);
		depth -= (unsigned int)sb->map[i].depth;
	}
	return 0;
}

void sbitmap_free(sbitmap *sb)
{
	kfree(sb->alloc_hint);
	kvfree(sb->map);
	sb->alloc_hint = nullptr;
	sb->map = nullptr;
}

// The new depth must fit the words allocated at initialisation.
void sbitmap_resize(sbitmap *sb, unsigned int depth)
{
	unsigned int bits_per_word = 1U << sb->shift;
	for (unsigned int i = 0; i < sb->map_nr; i++)
		sbitmap_deferred_clear(&sb->map[i]);
	sb->depth = depth;
	sb->map_nr = (depth + bits_per_word - 1) / bits_per_word;
	for (unsigned int i = 0; i < sb->map_nr; i++) {
		sb->map[i].depth = min(depth, bits_per_word);
		depth -= (unsigned int)sb->map[i].depth;
	}
}

int sbitmap_get(sbitmap *sb)
{
	if (WARN_ON_ONCE(unlikely(!sb->alloc_hint)))
		return -1;
	unsigned int depth = READ_ONCE(sb->depth);
	unsigned int hint = update_alloc_hint_before_get(sb, depth);
	unsigned int index = sbitmap_nr_to_index(sb, hint);
	// Round-robin continues inside the hint's word; otherwise each word
	// is searched from bit 0 with wrapping.
	unsigned int bit = sb->round_robin ? sbitmap_nr_to_bit(sb, hint) : 0;
	int nr = sbitmap_find_bit(sb, ~0U, index, bit, !sb->round_robin);
	update_alloc_hint_after_get(sb, depth, hint, nr);
	return nr;
}

int sbitmap_get_shallow(sbitmap *sb, unsigned long shallow_depth)
{
	if (WARN_ON_ONCE(unlikely(!sb->alloc_hint)))
		return -1;
	unsigned int depth = READ_ONCE(sb->depth);
	unsigned int hint = update_alloc_hint_before_get(sb, depth);
	unsigned int limit = (unsigned int)min(shallow_depth, 0xffffffffUL);
	int nr = sbitmap_find_bit(sb, limit, sbitmap_nr_to_index(sb, hint), sbitmap_nr_to_bit(sb, hint), true);
	update_alloc_hint_after_get(sb, depth, hint, nr);
	return nr;
}

bool sbitmap_any_bit_set(const sbitmap *sb)
{
	for (unsigned int i = 0; i < sb->map_nr; i++)
		if (READ_ONCE(sb->map[i].word) & ~READ_ONCE(sb->map[i].cleared))
			return true;
	return false;
}

namespace {

unsigned int __sbitmap_weight(const sbitmap *sb, bool set)
{
	unsigned int weight = 0;
	for (unsigned int i = 0; i < sb->map_nr; i++) {
		const sbitmap_word *word = &sb->map[i];
		unsigned long bits = set ? READ_ONCE(word->word) : READ_ONCE(word->cleared);
		weight += bitmap_weight(&bits, (unsigned int)word->depth);
	}
	return weight;
}

} // namespace

unsigned int sbitmap_weight(const sbitmap *sb)
{
	return __sbitmap_weight(sb, true) - __sbitmap_weight(sb, false);
}

void sbitmap_clear_bit(sbitmap *sb, unsigned int bitnr)
{
	clear_bit(sbitmap_nr_to_bit(sb, bitnr), &sb->map[sbitmap_nr_to_index(sb, bitnr)].word);
}

void sbitmap_deferred_clear_bit(sbitmap *sb, unsigned int bitnr)
{
	set_bit(sbitmap_nr_to_bit(sb, bitnr), &sb->map[sbitmap_nr_to_index(sb, bitnr)].cleared);
}

void sbitmap_show(sbitmap *sb, seq_file *m)
{
	seq_printf(m, "depth=%u\n", sb->depth);
	seq_printf(m, "busy=%u\n", sbitmap_weight(sb));
	seq_printf(m, "cleared=%u\n", __sbitmap_weight(sb, false));
	seq_printf(m, "bits_per_word=%u\n", 1U << sb->shift);
	seq_printf(m, "map_nr=%u\n", sb->map_nr);
}

namespace {

void emit_byte(seq_file *m, unsigned int offset, u8 byte)
{
	if ((offset & 0xf) == 0) {
		if (offset != 0)
			seq_putc(m, '\n');
		seq_printf(m, "%08x:", offset);
	}
	if ((offset & 0x1) == 0)
		seq_putc(m, ' ');
	seq_printf(m, "%02x", byte);
}

} // namespace

void sbitmap_bitmap_show(sbitmap *sb, seq_file *m)
{
	u8 byte = 0;
	unsigned int byte_bits = 0, offset = 0;

	for (unsigned int i = 0; i < sb->map_nr; i++) {
		unsigned long word = READ_ONCE(sb->map[i].word) & ~READ_ONCE(sb->map[i].cleared);
		unsigned int word_bits = (unsigned int)READ_ONCE(sb->map[i].depth);
		// Pack the word's bits after whatever the last byte holds.
		while (word_bits > 0) {
			unsigned int bits = min(8 - byte_bits, word_bits);
			byte |= (u8)((word & ((1UL << bits) - 1)) << byte_bits);
			byte_bits += bits;
			if (byte_bits == 8) {
				emit_byte(m, offset, byte);
				byte = 0;
				byte_bits = 0;
				offset++;
			}
			word >>= bits;
			word_bits -= bits;
		}
	}
	if (byte_bits) {
		emit_byte(m, offset, byte);
		offset++;
	}
	if (offset)
		seq_putc(m, '\n');
}

// ---- queues ----

namespace {

unsigned int sbq_calc_wake_batch(sbitmap_queue *sbq, unsigned int depth)
{
	unsigned int bits_per_word = 1U << sbq->sb.shift;
	// With shallow allocations only the first bits of each word count.
	unsigned int shallow_depth = min(bits_per_word, sbq->min_shallow_depth);
	depth = (depth >> sbq->sb.shift) * shallow_depth + min(depth & (bits_per_word - 1), shallow_depth);
	return clamp(depth / (unsigned int)SBQ_WAIT_QUEUES, 1U, SBQ_WAKE_BATCH);
}

void sbitmap_queue_update_wake_batch(sbitmap_queue *sbq, unsigned int depth)
{
	unsigned int wake_batch = sbq_calc_wake_batch(sbq, depth);
	if (sbq->wake_batch != wake_batch) {
		WRITE_ONCE(sbq->wake_batch, wake_batch);
		// Pairs with the barrier in the wake-up: the batch is seen
		// before the counts it resets.
		smp_mb();
		for (int i = 0; i < SBQ_WAIT_QUEUES; i++)
			atomic_set(&sbq->ws[i].wait_cnt, 1);
	}
}

int sbq_index_inc(int index) { return (index + 1) & (SBQ_WAIT_QUEUES - 1); }

void sbq_index_atomic_inc(atomic_t *index)
{
	int old = atomic_read(index);
	int new_ = sbq_index_inc(old);
	atomic_cmpxchg(index, old, new_);
}

sbq_wait_state *sbq_wake_ptr(sbitmap_queue *sbq)
{
	if (!atomic_read(&sbq->ws_active))
		return nullptr;
	int wake_index = atomic_read(&sbq->wake_index);
	for (int i = 0; i < SBQ_WAIT_QUEUES; i++) {
		sbq_wait_state *ws = &sbq->ws[wake_index];
		if (waitqueue_active(&ws->wait)) {
			if (wake_index != atomic_read(&sbq->wake_index))
				atomic_set(&sbq->wake_index, wake_index);
			return ws;
		}
		wake_index = sbq_index_inc(wake_index);
	}
	return nullptr;
}

// True when another CPU raced for this batch: try again.
bool __sbq_wake_up(sbitmap_queue *sbq)
{
	sbq_wait_state *ws = sbq_wake_ptr(sbq);
	if (!ws)
		return false;
	int wait_cnt = atomic_dec_return(&ws->wait_cnt);
	if (wait_cnt > 0)
		return false;
	int wake_batch = (int)READ_ONCE(sbq->wake_batch);
	smp_mb__before_atomic();
	if (atomic_cmpxchg(&ws->wait_cnt, wait_cnt, wake_batch) == wait_cnt) {
		sbq_index_atomic_inc(&sbq->wake_index);
		wake_up_nr(&ws->wait, wake_batch);
		return false;
	}
	return true;
}

} // namespace

int sbitmap_queue_init_node(sbitmap_queue *sbq, unsigned int depth, int shift, bool round_robin, gfp_t flags,
			    int node)
{
	int ret = sbitmap_init_node(&sbq->sb, depth, shift, flags, node, round_robin, true);
	if (ret)
		return ret;
	sbq->min_shallow_depth = ~0U;
	sbq->wake_batch = sbq_calc_wake_batch(sbq, depth);
	atomic_set(&sbq->wake_index, 0);
	atomic_set(&sbq->ws_active, 0);
	sbq->ws = (sbq_wait_state *)kcalloc(SBQ_WAIT_QUEUES, sizeof(*sbq->ws), flags);
	if (!sbq->ws) {
		sbitmap_free(&sbq->sb);
		return -ENOMEM;
	}
	for (int i = 0; i < SBQ_WAIT_QUEUES; i++) {
		init_waitqueue_head(&sbq->ws[i].wait);
		atomic_set(&sbq->ws[i].wait_cnt, (int)sbq->wake_batch);
	}
	return 0;
}

void sbitmap_queue_free(sbitmap_queue *sbq)
{
	kfree(sbq->ws);
	sbq->ws = nullptr;
	sbitmap_free(&sbq->sb);
}

void sbitmap_queue_resize(sbitmap_queue *sbq, unsigned int depth)
{
	sbitmap_queue_update_wake_batch(sbq, depth);
	sbitmap_resize(&sbq->sb, depth);
}

void sbitmap_queue_min_shallow_depth(sbitmap_queue *sbq, unsigned int min_shallow_depth)
{
	sbq->min_shallow_depth = min_shallow_depth;
	sbitmap_queue_update_wake_batch(sbq, sbq->sb.depth);
}

int __sbitmap_queue_get(sbitmap_queue *sbq)
{
	return sbitmap_get(&sbq->sb);
}

int __sbitmap_queue_get_shallow(sbitmap_queue *sbq, unsigned int shallow_depth)
{
	WARN_ON_ONCE(shallow_depth < sbq->min_shallow_depth);
	return sbitmap_get_shallow(&sbq->sb, shallow_depth);
}

void sbitmap_queue_clear(sbitmap_queue *sbq, unsigned int nr, unsigned int cpu)
{
	// Whatever the owner wrote under the tag is visible before the tag is
	// free again.
	smp_mb__before_atomic();
	sbitmap_deferred_clear_bit(&sbq->sb, nr);
	// Pairs with the waiter's check after queueing itself.
	smp_mb__after_atomic();
	sbitmap_queue_wake_up(sbq);
	if (likely(!sbq->sb.round_robin && nr < sbq->sb.depth))
		WRITE_ONCE(sbq->sb.alloc_hint[cpu], nr);
}

void sbitmap_queue_wake_up(sbitmap_queue *sbq)
{
	while (__sbq_wake_up(sbq))
		;
}

void sbitmap_queue_wake_all(sbitmap_queue *sbq)
{
	smp_mb();
	int wake_index = atomic_read(&sbq->wake_index);
	for (int i = 0; i < SBQ_WAIT_QUEUES; i++) {
		sbq_wait_state *ws = &sbq->ws[wake_index];
		if (waitqueue_active(&ws->wait))
			wake_up(&ws->wait);
		wake_index = sbq_index_inc(wake_index);
	}
}

void sbitmap_queue_show(sbitmap_queue *sbq, seq_file *m)
{
	sbitmap_show(&sbq->sb, m);
	seq_puts(m, "alloc_hint={");
	bool first = true;
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		if (!first)
			seq_puts(m, ", ");
		first = false;
		seq_printf(m, "%u", READ_ONCE(sbq->sb.alloc_hint[cpu]));
	}
	seq_puts(m, "}\n");
	seq_printf(m, "wake_batch=%u\n", sbq->wake_batch);
	seq_printf(m, "wake_index=%d\n", atomic_read(&sbq->wake_index));
	seq_printf(m, "ws_active=%d\n", atomic_read(&sbq->ws_active));
	seq_puts(m, "ws={\n");
	for (int i = 0; i < SBQ_WAIT_QUEUES; i++) {
		sbq_wait_state *ws = &sbq->ws[i];
		seq_printf(m, "\t{.wait_cnt=%d, .wait=%s},\n", atomic_read(&ws->wait_cnt),
			   waitqueue_active(&ws->wait) ? "active" : "inactive");
	}
	seq_puts(m, "}\n");
	seq_printf(m, "round_robin=%d\n", sbq->sb.round_robin);
	seq_printf(m, "min_shallow_depth=%u\n", sbq->min_shallow_depth);
}

void sbitmap_prepare_to_wait(sbitmap_queue *sbq, sbq_wait_state *ws, sbq_wait *sbq_wait, int state)
{
	if (!sbq_wait->sbq) {
		atomic_inc(&sbq->ws_active);
		sbq_wait->sbq = sbq;
	}
	prepare_to_wait_exclusive(&ws->wait, &sbq_wait->wait, state);
}

void sbitmap_finish_wait(sbitmap_queue *sbq, sbq_wait_state *ws, sbq_wait *sbq_wait)
{
	finish_wait(&ws->wait, &sbq_wait->wait);
	if (sbq_wait->sbq) {
		atomic_dec(&sbq->ws_active);
		sbq_wait->sbq = nullptr;
	}
}

void sbitmap_add_wait_queue(sbitmap_queue *sbq, sbq_wait_state *ws, sbq_wait *sbq_wait)
{
	if (!sbq_wait->sbq) {
		sbq_wait->sbq = sbq;
		atomic_inc(&sbq->ws_active);
		add_wait_queue(&ws->wait, &sbq_wait->wait);
	}
}

void sbitmap_del_wait_queue(sbq_wait *sbq_wait)
{
	list_del_init(&sbq_wait->wait.entry);
	if (sbq_wait->sbq) {
		atomic_dec(&sbq_wait->sbq->ws_active);
		sbq_wait->sbq = nullptr;
	}
}

} // namespace zorka
