// Logical port-I/O ranges: one registry in registration order, changed
// under a mutex, looked up under RCU.
#include <zorka/errno.h>
#include <zorka/logic_pio.h>
#include <zorka/mutex.h>
#include <zorka/printk.h>
#include <zorka/rculist.h>
#include <zorka/rcupdate.h>

namespace zorka {

namespace {
constinit list_head io_range_list = {&io_range_list, &io_range_list};
DEFINE_MUTEX(io_range_mutex);
} // namespace

int logic_pio_register_range(logic_pio_hwaddr *new_range)
{
	if (!new_range || !new_range->fwnode || !new_range->size ||
	    (new_range->flags == LOGIC_PIO_INDIRECT && !new_range->ops))
		return -EINVAL;

	resource_size_t start = new_range->hw_start;
	resource_size_t end = new_range->hw_start + new_range->size;
	resource_size_t mmio_end = 0;
	resource_size_t iio_sz = MMIO_UPPER_LIMIT;
	int ret = 0;

	mutex_lock(&io_range_mutex);
	logic_pio_hwaddr *range;
	list_for_each_entry(range, &io_range_list, list) {
		if (range->fwnode == new_range->fwnode) {
			ret = -EEXIST; // already there
			goto end_register;
		}
		if (range->flags == LOGIC_PIO_CPU_MMIO && new_range->flags == LOGIC_PIO_CPU_MMIO) {
			if (start >= range->hw_start + range->size || end < range->hw_start) {
				mmio_end = range->io_start + range->size;
			} else {
				ret = -EFAULT;
				goto end_register;
			}
		} else if (range->flags == LOGIC_PIO_INDIRECT && new_range->flags == LOGIC_PIO_INDIRECT) {
			iio_sz += range->size;
		}
	}

	if (new_range->flags == LOGIC_PIO_CPU_MMIO) {
		if (mmio_end + new_range->size - 1 > MMIO_UPPER_LIMIT) {
			if (mmio_end + 0x10000 - 1 > MMIO_UPPER_LIMIT) {
				ret = -E2BIG;
				goto end_register;
			}
			new_range->size = 0x10000;
			pr_warn("LOGIC PIO: Requested IO range too big, new size set to 64K\n");
		}
		new_range->io_start = mmio_end;
	} else if (new_range->flags == LOGIC_PIO_INDIRECT) {
		if (iio_sz + new_range->size - 1 > IO_SPACE_LIMIT) {
			ret = -E2BIG;
			goto end_register;
		}
		new_range->io_start = iio_sz;
	} else {
		ret = -EINVAL;
		goto end_register;
	}
	list_add_tail_rcu(&new_range->list, &io_range_list);

end_register:
	mutex_unlock(&io_range_mutex);
	return ret;
}

void logic_pio_unregister_range(logic_pio_hwaddr *range)
{
	mutex_lock(&io_range_mutex);
	list_del_rcu(&range->list);
	mutex_unlock(&io_range_mutex);
	synchronize_rcu();
}

logic_pio_hwaddr *find_io_range_by_fwnode(fwnode_handle *fwnode)
{
	logic_pio_hwaddr *range, *found = nullptr;
	rcu_read_lock();
	list_for_each_entry_rcu(range, &io_range_list, list) {
		if (range->fwnode == fwnode) {
			found = range;
			break;
		}
	}
	rcu_read_unlock();
	return found;
}

namespace {

logic_pio_hwaddr *find_io_range(unsigned long pio)
{
	logic_pio_hwaddr *range, *found = nullptr;
	rcu_read_lock();
	list_for_each_entry_rcu(range, &io_range_list, list) {
		if (range->io_start <= pio && pio < range->io_start + range->size) {
			found = range;
			break;
		}
	}
	rcu_read_unlock();
	if (!found)
		pr_err("LOGIC PIO: PIO entry token 0x%lx invalid\n", pio);
	return found;
}

} // namespace

resource_size_t logic_pio_to_hwaddr(unsigned long pio)
{
	logic_pio_hwaddr *range = find_io_range(pio);
	if (range)
		return range->hw_start + pio - range->io_start;
	return (resource_size_t)~0;
}

unsigned long logic_pio_trans_hwaddr(fwnode_handle *fwnode, resource_size_t addr, resource_size_t size)
{
	logic_pio_hwaddr *range = find_io_range_by_fwnode(fwnode);
	if (!range || range->flags == LOGIC_PIO_CPU_MMIO) {
		pr_err("LOGIC PIO: IO range not found or invalid\n");
		return ~0UL;
	}
	if (range->size < size) {
		pr_err("LOGIC PIO: resource size %pa cannot fit in IO range size %pa\n", (void *)&size,
		       (void *)&range->size);
		return ~0UL;
	}
	return (unsigned long)(addr - range->hw_start + range->io_start);
}

unsigned long logic_pio_trans_cpuaddr(resource_size_t addr)
{
	logic_pio_hwaddr *range, *found = nullptr;
	rcu_read_lock();
	list_for_each_entry_rcu(range, &io_range_list, list) {
		if (range->flags != LOGIC_PIO_CPU_MMIO)
			continue;
		if (range->hw_start <= addr && addr < range->hw_start + range->size) {
			found = range;
			break;
		}
	}
	rcu_read_unlock();
	if (found)
		return (unsigned long)(addr - found->hw_start + found->io_start);
	pr_err("LOGIC PIO: addr %pa not registered in io_range_list\n", (void *)&addr);
	return ~0UL;
}

} // namespace zorka
