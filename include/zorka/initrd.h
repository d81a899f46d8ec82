// The initial RAM disk's location.
#pragma once

#include <zorka/types.h>

namespace zorka {

// Physical range, from /chosen "zorka,initrd-start"/"zorka,initrd-end".
extern phys_addr_t initrd_phys_start;
extern u64 initrd_phys_size;
// Kernel virtual range; 0 when there is none. The bootconfig block is cut
// off the end before the archive is unpacked.
extern unsigned long initrd_virt_start;
extern unsigned long initrd_virt_end;


} // namespace zorka
