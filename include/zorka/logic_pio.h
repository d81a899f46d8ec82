// Logical port-I/O ranges: host bridges' port windows mapped into one
// linear logical port space.
#pragma once

#include <zorka/ioport.h>
#include <zorka/list.h>
#include <zorka/types.h>

namespace zorka {

struct fwnode_handle;

constexpr unsigned long LOGIC_PIO_INDIRECT = 0;
constexpr unsigned long LOGIC_PIO_CPU_MMIO = 1;

// The logical space: ports 0 to IO_SPACE_LIMIT.
constexpr resource_size_t IO_SPACE_LIMIT = 0xffffff;
// No room is reserved for indirect windows on this platform.
constexpr resource_size_t PIO_INDIRECT_SIZE = 0;
constexpr resource_size_t MMIO_UPPER_LIMIT = IO_SPACE_LIMIT - PIO_INDIRECT_SIZE;

struct logic_pio_host_ops {
	u32 (*in)(void *hostdata, unsigned long addr, size_t dwidth);
	void (*out)(void *hostdata, unsigned long addr, u32 val, size_t dwidth);
	u32 (*ins)(void *hostdata, unsigned long addr, void *buffer, size_t dwidth, unsigned int count);
	void (*outs)(void *hostdata, unsigned long addr, const void *buffer, size_t dwidth, unsigned int count);
};

struct logic_pio_hwaddr {
	list_head list;
	fwnode_handle *fwnode;
	resource_size_t hw_start;
	resource_size_t io_start;
	resource_size_t size; // may be reduced by registration
	unsigned long flags;
	void *hostdata;
	const logic_pio_host_ops *ops;
};

[[nodiscard]] int logic_pio_register_range(logic_pio_hwaddr *new_range);
void logic_pio_unregister_range(logic_pio_hwaddr *range);
logic_pio_hwaddr *find_io_range_by_fwnode(fwnode_handle *fwnode);
resource_size_t logic_pio_to_hwaddr(unsigned long pio);
unsigned long logic_pio_trans_hwaddr(fwnode_handle *fwnode, resource_size_t addr, resource_size_t size);
unsigned long logic_pio_trans_cpuaddr(resource_size_t addr);

} // namespace zorka
