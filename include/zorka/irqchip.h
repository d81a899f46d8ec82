// Interrupt-controller drivers found through the device tree: each driver
// declares its compatible strings and start-up function in a linker-section
// table that irqchip_init probes (drivers/irqchip/irqchip.cpp).
#pragma once

#include <zorka/compiler.h>
#include <zorka/of.h>

namespace zorka {

struct pt_regs;

extern "C" {
extern const of_device_id __irqchip_of_table[];
extern const of_device_id __irqchip_of_table_end[];
}

// Probes the table against the device tree, parents before children.
void irqchip_init();

} // namespace zorka

#define IRQCHIP_DECLARE(name_, compat, fn)                                                            \
	__attribute__((used, section("__irqchip_of_table"), aligned(8))) static const ::zorka::of_device_id \
		ZORKA_CONCAT(__of_table_, ZORKA_CONCAT(name_, __COUNTER__)) = { "", "", compat, (const void *)(fn) }
