// The device-tree probe of interrupt controllers.
#include <zorka/irqchip.h>
#include <zorka/of_irq.h>
#include <zorka/printk.h>
#include <zorka/slab.h>
#include <zorka/string.h>

namespace zorka {

void irqchip_init()
{
	// of_irq_init wants the table ended by an empty entry.
	size_t n = (size_t)(__irqchip_of_table_end - __irqchip_of_table);
	auto *table = (of_device_id *)kzalloc((n + 1) * sizeof(of_device_id), GFP_KERNEL);
	if (!table) {
		pr_err("irqchip: no memory for the controller table\n");
		return;
	}
	memcpy(table, __irqchip_of_table, n * sizeof(of_device_id));
	of_irq_init(table);
	kfree(table);
}

} // namespace zorka
