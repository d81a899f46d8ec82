// Sequence counts: readers retry while a writer was inside its section.
//
// First form: the bare count, with writers serialised by their caller.
#pragma once

#include <asm/processor.h>
#include <zorka/atomic.h>
#include <zorka/compiler.h>
#include <zorka/types.h>

namespace zorka {

struct seqcount_t {
	unsigned int sequence;
};

#define SEQCNT_ZERO(name) { 0 }

inline void seqcount_init(seqcount_t *s) { WRITE_ONCE(s->sequence, 0u); }

// Waits out a writer in progress (odd count), then samples.
inline unsigned int read_seqcount_begin(const seqcount_t *s)
{
	unsigned int seq;
	while ((seq = __atomic_load_n(&s->sequence, __ATOMIC_ACQUIRE)) & 1)
		cpu_relax();
	return seq;
}

[[nodiscard]] inline bool read_seqcount_retry(const seqcount_t *s, unsigned int start)
{
	smp_rmb();
	return __atomic_load_n(&s->sequence, __ATOMIC_RELAXED) != start;
}

inline void write_seqcount_begin(seqcount_t *s)
{
	WRITE_ONCE(s->sequence, s->sequence + 1);
	smp_wmb();
}

inline void write_seqcount_end(seqcount_t *s)
{
	smp_wmb();
	WRITE_ONCE(s->sequence, s->sequence + 1);
}

} // namespace zorka
