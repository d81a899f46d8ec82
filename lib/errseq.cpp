// Error sequences: lock-free updates by fully ordered compare-and-swap.
#include <zorka/atomic.h>
#include <zorka/bug.h>
#include <zorka/errseq.h>

namespace zorka {

errseq_t errseq_set(errseq_t *eseq, int err)
{
	errseq_t old = READ_ONCE(*eseq);
	errseq_t errno_bits = 0U - (errseq_t)err;
	if (WARN(unlikely(err == 0 || errno_bits > MAX_ERROR_NUMBER), "err = %d\n", err))
		return old;

	errseq_t cur;
	for (;;) {
		errseq_t new_ = (old & ~(MAX_ERROR_NUMBER | ERRSEQ_SEEN_BIT)) | errno_bits;
		// The counter moves only once somebody has seen the previous error.
		if (old & ERRSEQ_SEEN_BIT)
			new_ += ERRSEQ_COUNTER_STEP;
		if (new_ == old) {
			cur = new_;
			break;
		}
		cur = cmpxchg(eseq, old, new_);
		if (likely(cur == old || cur == new_))
			break;
		old = cur;
	}
	return cur;
}

errseq_t errseq_sample(errseq_t *eseq)
{
	errseq_t old = READ_ONCE(*eseq);
	// An unseen error is reported to this sampler on its first check.
	return (old & ERRSEQ_SEEN_BIT) ? old : 0;
}

int errseq_check(errseq_t *eseq, errseq_t since)
{
	errseq_t cur = READ_ONCE(*eseq);
	if (likely(cur == since))
		return 0;
	return -(int)(cur & MAX_ERROR_NUMBER);
}

int errseq_check_and_advance(errseq_t *eseq, errseq_t *since)
{
	errseq_t old = READ_ONCE(*eseq);
	if (old == *since)
		return 0;
	errseq_t new_ = old | ERRSEQ_SEEN_BIT;
	if (new_ != old)
		(void)cmpxchg(eseq, old, new_);
	*since = new_;
	return -(int)(new_ & MAX_ERROR_NUMBER);
}

} // namespace zorka
