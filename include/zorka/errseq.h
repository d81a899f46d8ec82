// Error sequences: a 32-bit cookie recording the latest writeback error.
// Bits 0-11 hold the error, bit 12 says someone sampled it, bits 13-31 count
// errors that followed a sampled one. 0 means no error was ever recorded.
#pragma once

#include <zorka/types.h>

namespace zorka {

using errseq_t = u32;

constexpr errseq_t MAX_ERROR_NUMBER = 4095;
constexpr errseq_t ERRSEQ_SEEN_BIT = 0x1000;
constexpr errseq_t ERRSEQ_COUNTER_STEP = 0x2000;
static_assert(MAX_ERROR_NUMBER == 0xfff && ERRSEQ_SEEN_BIT == MAX_ERROR_NUMBER + 1);
static_assert(ERRSEQ_COUNTER_STEP == ERRSEQ_SEEN_BIT << 1);

errseq_t errseq_set(errseq_t *eseq, int err);
errseq_t errseq_sample(errseq_t *eseq);
int errseq_check(errseq_t *eseq, errseq_t since);
int errseq_check_and_advance(errseq_t *eseq, errseq_t *since);

} // namespace zorka
