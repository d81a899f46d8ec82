// The kernel log ring: a lock-free ring of record descriptors beside a ring
// of text blocks. Any context writes (reserve, fill, commit); any number of
// readers copy records out by sequence number without stopping writers.
#pragma once

#include <zorka/compiler.h>
#include <zorka/types.h>

namespace zorka {

// Device identification carried by records written through dev_printk.
struct dev_printk_info {
	char subsystem[16];
	char device[48];
};

// A record's metadata, as every reader of the log sees it.
struct printk_info {
	u64 seq;
	u64 ts_nsec;
	u16 text_len;
	u8 facility;
	u8 flags : 5;
	u8 level : 3;
	u32 caller_id;
	dev_printk_info dev_info;
};

enum printk_info_flags : u8 {
	LOG_NEWLINE = 2,
	LOG_CONT = 8,
};

// A writer's or reader's view of one record.
struct printk_record {
	printk_info *info;
	char *text_buf;
	unsigned int text_buf_size;
};

struct prb_data_blk_lpos {
	unsigned long begin;
	unsigned long next;
};

struct prb_desc {
	unsigned long state_var; // state in bits 63-62, id in bits 61-0
	prb_data_blk_lpos text_blk_lpos;
};

// A text block: the owning descriptor's id, then the text.
struct prb_data_block {
	unsigned long id;
	char data[];
};

struct prb_data_ring {
	unsigned int size_bits;
	char *data;
	unsigned long head_lpos;
	unsigned long tail_lpos;
};

struct prb_desc_ring {
	unsigned int count_bits;
	prb_desc *descs;
	printk_info *infos;
	unsigned long head_id;
	unsigned long tail_id;
	unsigned long last_finalized_id;
};

struct printk_ringbuffer {
	prb_desc_ring desc_ring;
	prb_data_ring text_data_ring;
	long fail;
};

// Held by a writer between reserve and commit.
struct prb_reserved_entry {
	printk_ringbuffer *rb;
	unsigned long irqflags;
	unsigned long id;
	unsigned int text_space;
};

enum desc_state {
	desc_miss = -1,
	desc_reserved = 0,
	desc_committed = 1,
	desc_finalized = 2,
	desc_reusable = 3,
};

constexpr unsigned int DESC_SV_BITS = 64;
constexpr unsigned int DESC_FLAGS_SHIFT = DESC_SV_BITS - 2;
constexpr unsigned long DESC_FLAGS_MASK = 3UL << DESC_FLAGS_SHIFT;
constexpr unsigned long DESC_ID_MASK = ~DESC_FLAGS_MASK;

constexpr unsigned long DESC_ID(unsigned long sv) { return sv & DESC_ID_MASK; }
constexpr desc_state DESC_STATE(unsigned long sv) { return (desc_state)(sv >> DESC_FLAGS_SHIFT); }
constexpr unsigned long DESC_SV(unsigned long id, desc_state state)
{
	return ((unsigned long)state << DESC_FLAGS_SHIFT) | DESC_ID(id);
}

// Odd positions describe records without a text block.
constexpr unsigned long FAILED_LPOS = 0x1;
constexpr unsigned long NO_LPOS = 0x3;

// The id of the bootstrap descriptor (the last slot). The subtraction is
// done in 32 bits on purpose: 0xffffefff for 4,096 descriptors, so that the
// first ids wrap the 32-bit range early and wrap bugs show at once.
constexpr unsigned long DESC0_ID(unsigned int count_bits)
{
	return DESC_ID((unsigned long)(u32)(0u - (1u << count_bits) - 1u));
}
static_assert(DESC0_ID(12) == 0xffffefffUL);

constexpr unsigned int PRB_AVGBITS = 5;
constexpr unsigned int CONFIG_LOG_BUF_SHIFT = 17;

// Storage for a ring known at build time, in its bootstrap state.
template <unsigned int DescBits, unsigned int TextBits> struct prb_static_storage {
	alignas(8) char text[1UL << TextBits];
	prb_desc descs[1UL << DescBits];
	printk_info infos[1UL << DescBits];
};

template <unsigned int DescBits, unsigned int TextBits>
constexpr prb_static_storage<DescBits, TextBits> prb_static_storage_init()
{
	prb_static_storage<DescBits, TextBits> s{};
	constexpr unsigned long last = (1UL << DescBits) - 1;
	s.descs[last].state_var = DESC_SV(DESC0_ID(DescBits), desc_reusable);
	s.descs[last].text_blk_lpos = {FAILED_LPOS, FAILED_LPOS};
	s.infos[0].seq = -(u64)(1UL << DescBits);
	s.infos[last].seq = 0;
	return s;
}

template <unsigned int DescBits, unsigned int TextBits>
constexpr printk_ringbuffer prb_static_ring(prb_static_storage<DescBits, TextBits> &s)
{
	return printk_ringbuffer{
		{DescBits, s.descs, s.infos, DESC0_ID(DescBits), DESC0_ID(DescBits), DESC0_ID(DescBits)},
		{TextBits, s.text, -(1UL << TextBits), -(1UL << TextBits)},
		0};
}

void prb_init(printk_ringbuffer *rb, char *text_buf, unsigned int text_buf_size_bits,
	      prb_desc *descs, unsigned int descs_count_bits, printk_info *infos);

// Writers.
[[nodiscard]] bool prb_reserve(prb_reserved_entry *e, printk_ringbuffer *rb, printk_record *r);
[[nodiscard]] bool prb_reserve_in_last(prb_reserved_entry *e, printk_ringbuffer *rb,
				       printk_record *r, u32 caller_id, unsigned int max_size);
void prb_commit(prb_reserved_entry *e);
void prb_final_commit(prb_reserved_entry *e);
unsigned int prb_record_text_space(prb_reserved_entry *e);

// Readers.
[[nodiscard]] bool prb_read_valid(printk_ringbuffer *rb, u64 seq, printk_record *r);
[[nodiscard]] bool prb_read_valid_info(printk_ringbuffer *rb, u64 seq, printk_info *info,
				       unsigned int *line_count);
u64 prb_first_valid_seq(printk_ringbuffer *rb);
u64 prb_next_seq(printk_ringbuffer *rb);

// A reader's record backed by its own buffers.
inline void prb_rec_init_rd(printk_record *r, printk_info *info, char *text_buf,
			    unsigned int text_buf_size)
{
	r->info = info;
	r->text_buf = text_buf;
	r->text_buf_size = text_buf_size;
}

// A writer's record asking for text_buf_size bytes.
inline void prb_rec_init_wr(printk_record *r, unsigned int text_buf_size)
{
	r->info = nullptr;
	r->text_buf = nullptr;
	r->text_buf_size = text_buf_size;
}

// Every record from `from`, in sequence order: `s` receives each read
// record's sequence number.
#define prb_for_each_record(from, rb, s, r) \
	for ((s) = (from); ::zorka::prb_read_valid(rb, s, r); (s) = (r)->info->seq + 1)

} // namespace zorka
