// CPU capability numbers (the system capability bitmap holds 0..65).
// First form: only the numbers code refers to so far.
#pragma once

#define ARM64_HAS_CRC32			11
#define ARM64_HAS_NO_HW_PREFETCH	23
#define ARM64_NCAPS			66
