// The shared error-sequence, bucket-lock and radix-tree cases, in the kernel.
#include "errseq_cases.h"
