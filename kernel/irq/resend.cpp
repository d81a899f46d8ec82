// Replay of interrupts lost while a line was disabled: the hardware is
// asked to retrigger, otherwise a tasklet runs the flow handler again.
#include <zorka/bitmap.h>
#include <zorka/errno.h>

#include "internals.h"

namespace zorka {

namespace {

constinit DECLARE_BITMAP(irqs_resend, IRQ_BITMAP_BITS) = {};

void resend_irqs(tasklet_struct *)
{
	for (;;) {
		unsigned int irq = (unsigned int)find_first_bit(irqs_resend, (unsigned long)nr_irqs);
		if (irq >= (unsigned int)nr_irqs)
			break;
		clear_bit(irq, irqs_resend);
		irq_desc *desc = irq_to_desc(irq);
		if (!desc)
			continue;
		local_irq_disable();
		desc->handle_irq(desc);
		local_irq_enable();
	}
}

constinit DECLARE_TASKLET(resend_tasklet, resend_irqs);

int irq_sw_resend(irq_desc *desc)
{
	unsigned int irq = desc->irq_data_.irq;

	// A nested-thread line's handler runs in its parent's thread: resend
	// the parent.
	if (irq_settings_is_nested_thread(desc)) {
		if (!desc->parent_irq)
			return -EINVAL;
		irq = (unsigned int)desc->parent_irq;
	}
	set_bit(irq, irqs_resend);
	tasklet_schedule(&resend_tasklet);
	return 0;
}

int try_retrigger(irq_desc *desc)
{
	irq_chip *chip = desc->irq_data_.chip;
	if (chip && chip->irq_retrigger)
		return chip->irq_retrigger(&desc->irq_data_);
	return irq_chip_retrigger_hierarchy(&desc->irq_data_);
}

} // namespace

int check_irq_resend(irq_desc *desc, bool inject)
{
	// A level line asserts again by itself while the device wants it.
	if (irq_settings_is_level(desc)) {
		irqs_clear(desc, IRQS_PENDING);
		return -EINVAL;
	}
	if (irqs_test(desc, IRQS_REPLAY))
		return -EBUSY;
	if (!irqs_test(desc, IRQS_PENDING) && !inject)
		return 0;
	irqs_clear(desc, IRQS_PENDING);

	int err = 0;
	if (!try_retrigger(desc))
		err = irq_sw_resend(desc);
	if (!err)
		irqs_set(desc, IRQS_REPLAY);
	return err;
}

} // namespace zorka
