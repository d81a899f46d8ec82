// Interrupt specifiers in the device tree and the start of the interrupt
// controllers it describes (drivers/of/irq.cpp).
#pragma once

#include <zorka/of.h>

namespace zorka {

struct resource;

// A controller's start-up function: (its node, its interrupt parent).
using of_irq_init_cb_t = int (*)(device_node *node, device_node *parent);

device_node *of_irq_find_parent(device_node *child);
int of_irq_parse_raw(const __be32 *addr, of_phandle_args *out_irq);
int of_irq_parse_one(device_node *device, int index, of_phandle_args *out_irq);
unsigned int irq_create_of_mapping(of_phandle_args *irq_data);
int of_irq_get(device_node *dev, int index);
int of_irq_get_byname(device_node *dev, const char *name);
unsigned int irq_of_parse_and_map(device_node *node, int index);
int of_irq_count(device_node *dev);
// Starts every available controller matching `matches` (whose data is
// its of_irq_init_cb_t), parents before children.
void of_irq_init(const of_device_id *matches);

} // namespace zorka
