// The initial RAM disk's location, shared by the start-up steps.
#include <zorka/initrd.h>

namespace zorka {

constinit phys_addr_t initrd_phys_start;
constinit u64 initrd_phys_size;
constinit unsigned long initrd_virt_start;
constinit unsigned long initrd_virt_end;

} // namespace zorka
