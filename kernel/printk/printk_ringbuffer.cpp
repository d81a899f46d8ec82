// The kernel log ring.
//
// Descriptors move reserved -> committed -> finalized -> reusable, each step
// one compare-and-swap on the descriptor's state word, which also carries the
// descriptor's id so that a reader notices a slot recycled under it. Space is
// taken at the heads and reclaimed only by pushing the tails past finalized
// or reusable records; a stalled writer therefore blocks recycling instead of
// losing its record. Readers copy a record out between two reads of its state
// word and trust the copy only if the word did not change.
//
// The record contents (info and text) are copied with plain accesses while a
// writer may be recycling them: the copy is validated afterwards, as with a
// sequence lock. Every word the protocol itself decides on is an atomic.
#include "printk_ringbuffer.h"

#include <asm/irqflags.h>
#include <zorka/bug.h>
#include <zorka/printk.h>
#include <zorka/string.h>

namespace zorka {

namespace {

// ---- small helpers ----

unsigned long atomic_read(const unsigned long *p)
{
	return __atomic_load_n(p, __ATOMIC_RELAXED);
}

unsigned long atomic_read_acquire(const unsigned long *p)
{
	return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}

// Fully ordered compare-and-swap; on failure *old receives the current value.
bool try_cmpxchg(unsigned long *p, unsigned long *old, unsigned long val)
{
	return __atomic_compare_exchange_n(p, old, val, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED);
}

bool try_cmpxchg_relaxed(unsigned long *p, unsigned long *old, unsigned long val)
{
	return __atomic_compare_exchange_n(p, old, val, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
}

void smp_rmb()
{
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
}

unsigned long DESCS_COUNT(const prb_desc_ring *dr) { return 1UL << dr->count_bits; }
unsigned long DESC_INDEX(const prb_desc_ring *dr, unsigned long n) { return n & (DESCS_COUNT(dr) - 1); }
unsigned long DESC_ID_PREV_WRAP(const prb_desc_ring *dr, unsigned long id)
{
	return DESC_ID(id - DESCS_COUNT(dr));
}

prb_desc *to_desc(prb_desc_ring *dr, u64 n) { return &dr->descs[DESC_INDEX(dr, n)]; }
printk_info *to_info(prb_desc_ring *dr, u64 n) { return &dr->infos[DESC_INDEX(dr, n)]; }

unsigned long DATA_SIZE(const prb_data_ring *dr) { return 1UL << dr->size_bits; }
unsigned long DATA_INDEX(const prb_data_ring *dr, unsigned long lpos) { return lpos & (DATA_SIZE(dr) - 1); }
unsigned long DATA_WRAPS(const prb_data_ring *dr, unsigned long lpos) { return lpos >> dr->size_bits; }
unsigned long DATA_THIS_WRAP_START_LPOS(const prb_data_ring *dr, unsigned long lpos)
{
	return lpos & ~(DATA_SIZE(dr) - 1);
}

prb_data_block *to_block(prb_data_ring *dr, unsigned long begin_lpos)
{
	return (prb_data_block *)&dr->data[DATA_INDEX(dr, begin_lpos)];
}

bool LPOS_DATALESS(unsigned long lpos) { return lpos & 1UL; }
bool BLK_DATALESS(const prb_data_blk_lpos *blk)
{
	return LPOS_DATALESS(blk->begin) && LPOS_DATALESS(blk->next);
}

// The block positions are read by other writers pushing the text tail.
prb_data_blk_lpos read_blk_lpos(const prb_data_blk_lpos *p)
{
	return {atomic_read(&p->begin), atomic_read(&p->next)};
}

void write_blk_lpos(prb_data_blk_lpos *p, unsigned long begin, unsigned long next)
{
	__atomic_store_n(&p->begin, begin, __ATOMIC_RELAXED);
	__atomic_store_n(&p->next, next, __ATOMIC_RELAXED);
}

unsigned long to_blk_size(unsigned int size)
{
	unsigned long s = (unsigned long)size + sizeof(prb_data_block);
	return (s + sizeof(unsigned long) - 1) & ~(sizeof(unsigned long) - 1);
}

// A block must leave room for at least one other block's id.
bool data_check_size(const prb_data_ring *dr, unsigned int size)
{
	if (size == 0)
		return true;
	return to_blk_size(size) <= DATA_SIZE(dr) - sizeof(prb_data_block);
}

desc_state get_desc_state(unsigned long id, unsigned long state_val)
{
	if (id != DESC_ID(state_val))
		return desc_miss;
	return DESC_STATE(state_val);
}

// Copies a descriptor (and its slot's seq and caller id) consistently: the
// result is desc_miss when the slot was recycled while it was read.
desc_state desc_read(prb_desc_ring *desc_ring, unsigned long id, prb_desc *desc_out,
		     u64 *seq_out, u32 *caller_id_out)
{
	printk_info *info = to_info(desc_ring, id);
	prb_desc *desc = to_desc(desc_ring, id);
	unsigned long state_val = atomic_read_acquire(&desc->state_var);
	desc_state d_state = get_desc_state(id, state_val);
	if (d_state == desc_miss || d_state == desc_reserved) {
		// The other fields are not stable: report only the state.
		goto out;
	}
	if (desc_out)
		desc_out->text_blk_lpos = read_blk_lpos(&desc->text_blk_lpos);
	if (seq_out)
		*seq_out = __atomic_load_n(&info->seq, __ATOMIC_RELAXED);
	if (caller_id_out)
		*caller_id_out = __atomic_load_n(&info->caller_id, __ATOMIC_RELAXED);
	// The copies above happen before the second read of the state.
	smp_rmb();
	state_val = atomic_read(&desc->state_var);
	d_state = get_desc_state(id, state_val);
out:
	if (desc_out)
		desc_out->state_var = state_val;
	return d_state;
}

void desc_make_reusable(prb_desc_ring *desc_ring, unsigned long id)
{
	unsigned long val_finalized = DESC_SV(id, desc_finalized);
	try_cmpxchg_relaxed(&to_desc(desc_ring, id)->state_var, &val_finalized,
			    DESC_SV(id, desc_reusable));
}

// Makes the blocks from lpos_begin up to lpos_end reusable; *lpos_out gets
// the position reached. Fails on a block still in use or recycled meanwhile.
bool data_make_reusable(printk_ringbuffer *rb, unsigned long lpos_begin, unsigned long lpos_end,
			unsigned long *lpos_out)
{
	prb_data_ring *data_ring = &rb->text_data_ring;
	prb_desc_ring *desc_ring = &rb->desc_ring;
	prb_desc desc;

	// Until lpos_begin has reached lpos_end.
	while (lpos_end - lpos_begin - 1 < DATA_SIZE(data_ring)) {
		prb_data_block *blk = to_block(data_ring, lpos_begin);
		unsigned long id = __atomic_load_n(&blk->id, __ATOMIC_RELAXED);

		switch (desc_read(desc_ring, id, &desc, nullptr, nullptr)) {
		case desc_miss:
		case desc_reserved:
		case desc_committed:
			return false;
		case desc_finalized:
			// The descriptor must still own this block.
			if (desc.text_blk_lpos.begin != lpos_begin)
				return false;
			desc_make_reusable(desc_ring, id);
			break;
		case desc_reusable:
			if (desc.text_blk_lpos.begin != lpos_begin)
				return false;
			break;
		}
		lpos_begin = desc.text_blk_lpos.next;
	}
	*lpos_out = lpos_begin;
	return true;
}

// Moves the text tail to at least lpos (one ring size behind a new block's end).
bool data_push_tail(printk_ringbuffer *rb, unsigned long lpos)
{
	prb_data_ring *data_ring = &rb->text_data_ring;
	unsigned long tail_lpos_new, tail_lpos, next_lpos;

	if (LPOS_DATALESS(lpos))
		return true;

	tail_lpos = atomic_read(&data_ring->tail_lpos);
	do {
		// Already far enough behind?
		if (lpos - tail_lpos - 1 >= DATA_SIZE(data_ring))
			break;
		if (!data_make_reusable(rb, tail_lpos, lpos, &next_lpos)) {
			// A failure after another writer moved the tail is not ours.
			smp_rmb();
			tail_lpos_new = atomic_read(&data_ring->tail_lpos);
			if (tail_lpos_new == tail_lpos)
				return false;
			tail_lpos = tail_lpos_new;
			continue;
		}
		if (try_cmpxchg(&data_ring->tail_lpos, &tail_lpos, next_lpos))
			break;
	} while (true);
	return true;
}

// Moves the descriptor tail past tail_id.
bool desc_push_tail(printk_ringbuffer *rb, unsigned long tail_id)
{
	prb_desc_ring *desc_ring = &rb->desc_ring;
	prb_desc desc;

	switch (desc_read(desc_ring, tail_id, &desc, nullptr, nullptr)) {
	case desc_miss:
		// One wrap behind: another writer is still reserving this slot.
		if (DESC_ID(desc.state_var) == DESC_ID_PREV_WRAP(desc_ring, tail_id))
			return false;
		// Otherwise the tail has already been pushed past it.
		return true;
	case desc_reserved:
	case desc_committed:
		return false;
	case desc_finalized:
		desc_make_reusable(desc_ring, tail_id);
		break;
	case desc_reusable:
		break;
	}

	// The text of the descriptor goes with it.
	if (!data_push_tail(rb, desc.text_blk_lpos.next))
		return false;

	// The tail only rests on a finalized or reusable descriptor.
	desc_state d_state = desc_read(desc_ring, DESC_ID(tail_id + 1), &desc, nullptr, nullptr);
	if (d_state == desc_finalized || d_state == desc_reusable) {
		unsigned long old = tail_id;
		try_cmpxchg_relaxed(&desc_ring->tail_id, &old, DESC_ID(tail_id + 1));
	} else {
		smp_rmb();
		if (atomic_read(&desc_ring->tail_id) == tail_id)
			return false;
	}
	return true;
}

bool desc_reserve(printk_ringbuffer *rb, unsigned long *id_out)
{
	prb_desc_ring *desc_ring = &rb->desc_ring;
	unsigned long id_prev_wrap, id;
	unsigned long head_id = atomic_read(&desc_ring->head_id);

	do {
		id = DESC_ID(head_id + 1);
		id_prev_wrap = DESC_ID_PREV_WRAP(desc_ring, id);
		// The tail read must not be older than the head read.
		smp_rmb();
		if (id_prev_wrap == atomic_read(&desc_ring->tail_id)) {
			if (!desc_push_tail(rb, id_prev_wrap))
				return false;
		}
	} while (!try_cmpxchg(&desc_ring->head_id, &head_id, id));

	prb_desc *desc = to_desc(desc_ring, id);
	unsigned long prev_state_val = atomic_read(&desc->state_var);
	if (prev_state_val && get_desc_state(id_prev_wrap, prev_state_val) != desc_reusable) {
		WARN_ON_ONCE(1);
		return false;
	}
	if (!try_cmpxchg(&desc->state_var, &prev_state_val, DESC_SV(id, desc_reserved))) {
		WARN_ON_ONCE(1);
		return false;
	}
	*id_out = id;
	return true;
}

// Where a block of `size` bytes starting at lpos ends: a block that would
// cross the end of the ring starts again at index 0 of the next wrap.
unsigned long get_next_lpos(const prb_data_ring *dr, unsigned long lpos, unsigned int size)
{
	unsigned long begin_lpos = lpos;
	unsigned long next_lpos = lpos + size;
	if (DATA_WRAPS(dr, begin_lpos) == DATA_WRAPS(dr, next_lpos))
		return next_lpos;
	return DATA_THIS_WRAP_START_LPOS(dr, next_lpos) + size;
}

char *data_alloc(printk_ringbuffer *rb, unsigned int size, prb_data_blk_lpos *blk_lpos,
		 unsigned long id)
{
	prb_data_ring *data_ring = &rb->text_data_ring;
	unsigned long begin_lpos, next_lpos;

	if (size == 0) {
		write_blk_lpos(blk_lpos, NO_LPOS, NO_LPOS);
		return nullptr;
	}

	unsigned int blk_size = (unsigned int)to_blk_size(size);
	begin_lpos = atomic_read(&data_ring->head_lpos);
	do {
		next_lpos = get_next_lpos(data_ring, begin_lpos, blk_size);
		// A wrapping block with its skipped bytes must still fit in the
		// ring, or the tail push below would see nothing to do.
		if (next_lpos - begin_lpos > DATA_SIZE(data_ring) ||
		    !data_push_tail(rb, next_lpos - DATA_SIZE(data_ring))) {
			write_blk_lpos(blk_lpos, FAILED_LPOS, FAILED_LPOS);
			return nullptr;
		}
	} while (!try_cmpxchg(&data_ring->head_lpos, &begin_lpos, next_lpos));

	prb_data_block *blk = to_block(data_ring, begin_lpos);
	__atomic_store_n(&blk->id, id, __ATOMIC_RELAXED);
	if (DATA_WRAPS(data_ring, begin_lpos) != DATA_WRAPS(data_ring, next_lpos)) {
		// Wrapped: the text starts at index 0, which carries the id too.
		blk = to_block(data_ring, 0);
		__atomic_store_n(&blk->id, id, __ATOMIC_RELAXED);
	}
	write_blk_lpos(blk_lpos, begin_lpos, next_lpos);
	return &blk->data[0];
}

// Grows the newest block to `size` text bytes.
char *data_realloc(printk_ringbuffer *rb, unsigned int size, prb_data_blk_lpos *blk_lpos,
		   unsigned long id)
{
	prb_data_ring *data_ring = &rb->text_data_ring;
	prb_data_block *blk;
	unsigned long head_lpos = atomic_read(&data_ring->head_lpos);
	unsigned long begin = blk_lpos->begin, old_next = blk_lpos->next;

	// Only the newest block can grow.
	if (head_lpos != old_next)
		return nullptr;

	unsigned int blk_size = (unsigned int)to_blk_size(size);
	unsigned long next_lpos = get_next_lpos(data_ring, begin, blk_size);

	// Large enough already?
	if (head_lpos - next_lpos < DATA_SIZE(data_ring)) {
		if (DATA_WRAPS(data_ring, begin) == DATA_WRAPS(data_ring, old_next))
			blk = to_block(data_ring, begin);
		else
			blk = to_block(data_ring, 0);
		return &blk->data[0];
	}

	// As in data_alloc: the whole span must fit in the ring.
	if (next_lpos - begin > DATA_SIZE(data_ring))
		return nullptr;
	if (!data_push_tail(rb, next_lpos - DATA_SIZE(data_ring)))
		return nullptr;
	if (!try_cmpxchg(&data_ring->head_lpos, &head_lpos, next_lpos))
		return nullptr;

	blk = to_block(data_ring, begin);
	if (DATA_WRAPS(data_ring, begin) != DATA_WRAPS(data_ring, next_lpos)) {
		prb_data_block *old_blk = blk;
		blk = to_block(data_ring, 0);
		__atomic_store_n(&blk->id, id, __ATOMIC_RELAXED);
		// The text moves to the front if it was not there already.
		if (DATA_WRAPS(data_ring, begin) == DATA_WRAPS(data_ring, old_next))
			memcpy(&blk->data[0], &old_blk->data[0],
			       (old_next - begin) - sizeof(blk->id));
	}
	write_blk_lpos(blk_lpos, begin, next_lpos);
	return &blk->data[0];
}

// Bytes of the text ring a block occupies, skipped tail bytes included.
unsigned int space_used(const prb_data_ring *dr, const prb_data_blk_lpos *blk_lpos)
{
	if (BLK_DATALESS(blk_lpos))
		return 0;
	if (DATA_WRAPS(dr, blk_lpos->begin) == DATA_WRAPS(dr, blk_lpos->next))
		return (unsigned int)(DATA_INDEX(dr, blk_lpos->next) - DATA_INDEX(dr, blk_lpos->begin));
	return (unsigned int)(DATA_INDEX(dr, blk_lpos->next) + DATA_SIZE(dr) -
			      DATA_INDEX(dr, blk_lpos->begin));
}

// The text of a block and its size; nullptr when the text is lost or the
// positions are invalid.
const char *get_data(prb_data_ring *dr, const prb_data_blk_lpos *blk_lpos,
		     unsigned int *data_size)
{
	prb_data_block *db;

	if (BLK_DATALESS(blk_lpos)) {
		if (blk_lpos->begin == NO_LPOS && blk_lpos->next == NO_LPOS) {
			*data_size = 0;
			return "";
		}
		return nullptr;
	}

	if (DATA_WRAPS(dr, blk_lpos->begin) == DATA_WRAPS(dr, blk_lpos->next) &&
	    blk_lpos->begin < blk_lpos->next) {
		db = to_block(dr, blk_lpos->begin);
		*data_size = (unsigned int)(blk_lpos->next - blk_lpos->begin);
	} else if (DATA_WRAPS(dr, blk_lpos->begin + DATA_SIZE(dr)) == DATA_WRAPS(dr, blk_lpos->next)) {
		db = to_block(dr, 0);
		*data_size = (unsigned int)DATA_INDEX(dr, blk_lpos->next);
	} else {
		WARN_ON_ONCE(1);
		return nullptr;
	}

	if (WARN_ON_ONCE((blk_lpos->begin | blk_lpos->next) & (sizeof(db->id) - 1)))
		return nullptr;
	if (WARN_ON_ONCE(*data_size < sizeof(db->id)))
		return nullptr;
	*data_size -= sizeof(db->id);
	return &db->data[0];
}

unsigned int count_lines(const char *text, unsigned int text_size)
{
	unsigned int lines = 1;
	for (unsigned int i = 0; i < text_size; i++)
		if (text[i] == '\n')
			lines++;
	return lines;
}

bool copy_data(prb_data_ring *dr, const prb_data_blk_lpos *blk_lpos, u16 len, char *buf,
	       unsigned int buf_size, unsigned int *line_count)
{
	if ((!buf || !buf_size) && !line_count)
		return true;

	unsigned int data_size;
	const char *data = get_data(dr, blk_lpos, &data_size);
	if (!data)
		return false;
	// A block shorter than the length is a record recycled under us (or a
	// bad length): either way the text is not there.
	if (data_size < len)
		return false;
	if (line_count)
		*line_count = count_lines(data, len);
	if (buf && buf_size)
		memcpy(buf, data, len < buf_size ? len : buf_size);
	return true;
}

// 0 if the record `seq` in descriptor `id` is finalized (or reusable: then
// -ENOENT, the text is gone); -EINVAL if it is not there (yet).
int desc_read_finalized_seq(prb_desc_ring *desc_ring, unsigned long id, u64 seq, prb_desc *desc_out)
{
	u64 s;
	desc_state d_state = desc_read(desc_ring, id, desc_out, &s, nullptr);
	if (d_state == desc_miss || d_state == desc_reserved || d_state == desc_committed ||
	    s != seq)
		return -22;
	const prb_data_blk_lpos *blk_lpos = &desc_out->text_blk_lpos;
	if (d_state == desc_reusable ||
	    (blk_lpos->begin == FAILED_LPOS && blk_lpos->next == FAILED_LPOS))
		return -2;
	return 0;
}

int prb_read(printk_ringbuffer *rb, u64 seq, printk_record *r, unsigned int *line_count)
{
	prb_desc_ring *desc_ring = &rb->desc_ring;
	printk_info *info = to_info(desc_ring, seq);
	prb_desc *rdesc = to_desc(desc_ring, seq);
	prb_desc desc;
	unsigned long id = DESC_ID(atomic_read(&rdesc->state_var));

	int err = desc_read_finalized_seq(desc_ring, id, seq, &desc);
	if (err || !r)
		return err;

	if (r->info)
		memcpy((void *)r->info, info, sizeof(*r->info));
	u16 text_len = __atomic_load_n(&info->text_len, __ATOMIC_RELAXED);
	if (!copy_data(&rb->text_data_ring, &desc.text_blk_lpos, text_len, r->text_buf,
		       r->text_buf_size, line_count))
		return -2;

	// Still the same record after the copy?
	return desc_read_finalized_seq(desc_ring, id, seq, &desc);
}

// The oldest sequence number still held by a descriptor.
u64 prb_first_seq(printk_ringbuffer *rb)
{
	prb_desc_ring *desc_ring = &rb->desc_ring;
	prb_desc desc;
	u64 seq;

	for (;;) {
		unsigned long id = atomic_read(&desc_ring->tail_id);
		desc_state d_state = desc_read(desc_ring, id, &desc, &seq, nullptr);
		// The tail only rests on finalized or reusable descriptors; a
		// miss means it moved meanwhile.
		if (d_state == desc_finalized || d_state == desc_reusable)
			break;
		smp_rmb();
	}
	return seq;
}

bool prb_read_valid_internal(printk_ringbuffer *rb, u64 *seq, printk_record *r,
			     unsigned int *line_count)
{
	int err;
	while ((err = prb_read(rb, *seq, r, line_count))) {
		u64 tail_seq = prb_first_seq(rb);
		if (*seq < tail_seq) {
			// Overwritten: continue with the oldest record present.
			*seq = tail_seq;
		} else if (err == -2) {
			// Exists, but its text is lost: skip it.
			(*seq)++;
		} else {
			// Not finalized yet.
			return false;
		}
	}
	return true;
}

void desc_make_final(prb_desc_ring *desc_ring, unsigned long id)
{
	unsigned long prev_state_val = DESC_SV(id, desc_committed);
	try_cmpxchg_relaxed(&to_desc(desc_ring, id)->state_var, &prev_state_val,
			    DESC_SV(id, desc_finalized));
	__atomic_store_n(&desc_ring->last_finalized_id, id, __ATOMIC_RELEASE);
}

// Reopens the newest descriptor if it is committed and the caller's.
prb_desc *desc_reopen_last(prb_desc_ring *desc_ring, u32 caller_id, unsigned long *id_out)
{
	unsigned long id = atomic_read(&desc_ring->head_id);
	prb_desc desc;
	u32 cid;

	if (desc_read(desc_ring, id, &desc, nullptr, &cid) != desc_committed || cid != caller_id)
		return nullptr;
	prb_desc *d = to_desc(desc_ring, id);
	unsigned long prev_state_val = DESC_SV(id, desc_committed);
	if (!try_cmpxchg(&d->state_var, &prev_state_val, DESC_SV(id, desc_reserved)))
		return nullptr;
	*id_out = id;
	return d;
}

void commit_as(prb_reserved_entry *e, desc_state state)
{
	prb_desc_ring *desc_ring = &e->rb->desc_ring;
	prb_desc *d = to_desc(desc_ring, e->id);
	unsigned long prev_state_val = DESC_SV(e->id, desc_reserved);
	// Publishes the record's contents with the state change.
	if (!try_cmpxchg(&d->state_var, &prev_state_val, DESC_SV(e->id, state)))
		WARN_ON_ONCE(1);
	local_irq_restore(e->irqflags);
}

} // namespace

void prb_init(printk_ringbuffer *rb, char *text_buf, unsigned int textbits, prb_desc *descs,
	      unsigned int descbits, printk_info *infos)
{
	unsigned long count = 1UL << descbits;
	memset(descs, 0, count * sizeof(descs[0]));
	memset(infos, 0, count * sizeof(infos[0]));

	rb->desc_ring.count_bits = descbits;
	rb->desc_ring.descs = descs;
	rb->desc_ring.infos = infos;
	rb->desc_ring.head_id = DESC0_ID(descbits);
	rb->desc_ring.tail_id = DESC0_ID(descbits);
	rb->desc_ring.last_finalized_id = DESC0_ID(descbits);

	rb->text_data_ring.size_bits = textbits;
	rb->text_data_ring.data = text_buf;
	rb->text_data_ring.head_lpos = -(1UL << textbits);
	rb->text_data_ring.tail_lpos = -(1UL << textbits);
	rb->fail = 0;

	// The bootstrap descriptor: reusable, without text, so that the first
	// record lands in slot 0 with sequence number 0.
	descs[count - 1].state_var = DESC_SV(DESC0_ID(descbits), desc_reusable);
	descs[count - 1].text_blk_lpos = {FAILED_LPOS, FAILED_LPOS};
	infos[0].seq = -(u64)count;
	infos[count - 1].seq = 0;
}

bool prb_reserve(prb_reserved_entry *e, printk_ringbuffer *rb, printk_record *r)
{
	prb_desc_ring *desc_ring = &rb->desc_ring;
	unsigned long id;

	if (!data_check_size(&rb->text_data_ring, r->text_buf_size))
		goto fail;

	// Nothing on this CPU may reserve on top of us until the commit.
	local_irq_save(e->irqflags);

	if (!desc_reserve(rb, &id)) {
		__atomic_fetch_add(&rb->fail, 1, __ATOMIC_RELAXED);
		local_irq_restore(e->irqflags);
		goto fail;
	}

	{
		prb_desc *d = to_desc(desc_ring, id);
		printk_info *info = to_info(desc_ring, id);
		u64 seq = info->seq;
		memset((void *)info, 0, sizeof(*info));
		// A zero outside slot 0 is a slot never used.
		if (seq == 0 && DESC_INDEX(desc_ring, id) != 0)
			seq = DESC_INDEX(desc_ring, id);
		else
			seq += DESCS_COUNT(desc_ring);
		__atomic_store_n(&info->seq, seq, __ATOMIC_RELAXED);

		e->rb = rb;
		e->id = id;

		// A committed record stays open only while it is the newest.
		if (seq > 0)
			desc_make_final(desc_ring, DESC_ID(id - 1));

		r->text_buf = data_alloc(rb, r->text_buf_size, &d->text_blk_lpos, id);
		if (r->text_buf_size && !r->text_buf) {
			// Kept as a record whose text was lost, and closed at once:
			// its writer is told it has no record, and its zeroed caller
			// id is a real one (0), so left open it would be reopened by
			// a caller that never wrote it.
			prb_final_commit(e);
			goto fail;
		}
		r->info = info;
		e->text_space = space_used(&rb->text_data_ring, &d->text_blk_lpos);
	}
	return true;
fail:
	memset(r, 0, sizeof(*r));
	return false;
}

bool prb_reserve_in_last(prb_reserved_entry *e, printk_ringbuffer *rb, printk_record *r,
			 u32 caller_id, unsigned int max_size)
{
	prb_desc_ring *desc_ring = &rb->desc_ring;
	prb_data_ring *data_ring = &rb->text_data_ring;
	prb_data_blk_lpos old_lpos;
	unsigned int data_size;
	unsigned long id;

	local_irq_save(e->irqflags);

	prb_desc *d = desc_reopen_last(desc_ring, caller_id, &id);
	if (!d) {
		local_irq_restore(e->irqflags);
		memset(r, 0, sizeof(*r));
		return false;
	}

	// The record is ours again until the commit.
	printk_info *info = to_info(desc_ring, id);
	e->rb = rb;
	e->id = id;
	old_lpos = read_blk_lpos(&d->text_blk_lpos);

	if (BLK_DATALESS(&d->text_blk_lpos)) {
		if (info->text_len != 0) {
			static bool warned;
			if (!warned) {
				warned = true;
				pr_warn("wrong text_len value (%hu, expecting 0)\n", info->text_len);
			}
			info->text_len = 0;
		}
		if (!data_check_size(data_ring, r->text_buf_size) || r->text_buf_size > max_size)
			goto fail;
		r->text_buf = data_alloc(rb, r->text_buf_size, &d->text_blk_lpos, id);
	} else {
		if (!get_data(data_ring, &d->text_blk_lpos, &data_size))
			goto fail;
		if (info->text_len > data_size) {
			static bool warned;
			if (!warned) {
				warned = true;
				pr_warn("wrong text_len value (%hu, expecting <=%u)\n", info->text_len,
					data_size);
			}
			info->text_len = (u16)data_size;
		}
		r->text_buf_size += info->text_len;
		if (!data_check_size(data_ring, r->text_buf_size) || r->text_buf_size > max_size)
			goto fail;
		r->text_buf = data_realloc(rb, r->text_buf_size, &d->text_blk_lpos, id);
	}
	if (r->text_buf_size && !r->text_buf)
		goto fail;

	r->info = info;
	e->text_space = space_used(data_ring, &d->text_blk_lpos);
	return true;
fail:
	// Back to committed, unchanged: a failed allocation marked the text
	// lost, but the record's own text (empty) is still there.
	write_blk_lpos(&d->text_blk_lpos, old_lpos.begin, old_lpos.next);
	// This restores interrupts.
	prb_commit(e);
	memset(r, 0, sizeof(*r));
	return false;
}

void prb_commit(prb_reserved_entry *e)
{
	prb_desc_ring *desc_ring = &e->rb->desc_ring;
	commit_as(e, desc_committed);
	// A newer record exists: nobody can reopen this one, finalize it.
	if (atomic_read(&desc_ring->head_id) != e->id)
		desc_make_final(desc_ring, e->id);
}

void prb_final_commit(prb_reserved_entry *e)
{
	commit_as(e, desc_finalized);
	__atomic_store_n(&e->rb->desc_ring.last_finalized_id, e->id, __ATOMIC_RELEASE);
}

unsigned int prb_record_text_space(prb_reserved_entry *e)
{
	return e->text_space;
}

bool prb_read_valid(printk_ringbuffer *rb, u64 seq, printk_record *r)
{
	return prb_read_valid_internal(rb, &seq, r, nullptr);
}

bool prb_read_valid_info(printk_ringbuffer *rb, u64 seq, printk_info *info,
			 unsigned int *line_count)
{
	printk_record r;
	prb_rec_init_rd(&r, info, nullptr, 0);
	return prb_read_valid_internal(rb, &seq, &r, line_count);
}

u64 prb_first_valid_seq(printk_ringbuffer *rb)
{
	u64 seq = 0;
	if (!prb_read_valid_internal(rb, &seq, nullptr, nullptr))
		return 0;
	return seq;
}

u64 prb_next_seq(printk_ringbuffer *rb)
{
	prb_desc_ring *desc_ring = &rb->desc_ring;
	unsigned long id = __atomic_load_n(&desc_ring->last_finalized_id, __ATOMIC_ACQUIRE);
	u64 seq;

	desc_state d_state = desc_read(desc_ring, id, nullptr, &seq, nullptr);
	if (d_state == desc_finalized || d_state == desc_reusable) {
		if (seq != 0)
			seq++;
	} else {
		seq = 0;
	}
	while (prb_read_valid_internal(rb, &seq, nullptr, nullptr))
		seq++;
	return seq;
}

} // namespace zorka
