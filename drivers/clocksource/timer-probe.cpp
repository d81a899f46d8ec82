// Timer probing: every available device-tree node matching a timer
// driver's compatible string is handed to that driver.
#include <zorka/of.h>
#include <zorka/printk.h>
#include <zorka/string.h>

#include "timer-probe.h"

namespace zorka {

void timer_probe()
{
	// One match table of every driver, so a node listing several
	// compatibles is probed once.
	static of_device_id matches[8];
	unsigned int n = 0, timers = 0;
	for (const timer_of_entry *e = arch_timer_of_entries; e->compatible && n < 7; e++, n++) {
		strscpy(matches[n].compatible, e->compatible, sizeof(matches[n].compatible));
		matches[n].data = (const void *)e->init;
	}
	matches[n] = {};

	device_node *np = nullptr;
	const of_device_id *match;
	while ((np = of_find_matching_node_and_match(np, matches, &match))) {
		if (!of_device_is_available(np))
			continue;
		auto init = (int (*)(device_node *))match->data;
		int ret = init(np);
		if (ret) {
			if (ret != -19)
				pr_err("Failed to initialize '%s': %d\n", match->compatible, ret);
			continue;
		}
		timers++;
	}
	if (!timers)
		pr_crit("%s: no matching timers found\n", __func__);
}

} // namespace zorka
