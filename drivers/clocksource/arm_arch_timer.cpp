// The Arm generic timer: the system counter becomes the clock source and
// the scheduler clock, and each CPU's EL1 timer (virtual at EL1, the
// hypervisor timer at EL2) its clock event device.
#include <asm/arch_timer.h>
#include <asm/boot.h>
#include <asm/cpufeature.h>
#include <asm/hwcap.h>
#include <zorka/bug.h>
#include <zorka/clockchips.h>
#include <zorka/clocksource.h>
#include <zorka/cpu_pm.h>
#include <zorka/cpuhotplug.h>
#include <zorka/delay.h>
#include <zorka/errno.h>
#include <zorka/init.h>
#include <zorka/of.h>
#include <zorka/percpu-defs.h>
#include <zorka/printk.h>
#include <zorka/sched_clock.h>
#include <zorka/smp.h>

#include "timer-probe.h"

namespace zorka {

u64 (*arch_timer_read_counter)() = __arch_counter_get_cntvct;

namespace {

enum arch_timer_ppi_nr {
	ARCH_TIMER_PHYS_SECURE_PPI,
	ARCH_TIMER_PHYS_NONSECURE_PPI,
	ARCH_TIMER_VIRT_PPI,
	ARCH_TIMER_HYP_PPI,
	ARCH_TIMER_HYP_VIRT_PPI,
	ARCH_TIMER_MAX_TIMER_PPI,
};

constexpr unsigned int ARCH_TIMER_TYPE_CP15 = 1;
constexpr unsigned long ARCH_TIMER_MIN_DELTA = 15;
constexpr unsigned long ARCH_TIMER_MAX_DELTA = 0x7fffffff;
constexpr u32 IRQ_TYPE_LEVEL_HIGH = 4;
constexpr u32 IRQ_TYPE_LEVEL_LOW = 8;

constexpr const char *ppi_names[ARCH_TIMER_MAX_TIMER_PPI] = {
	"sec-phys", "phys", "virt", "hyp-phys", "hyp-virt",
};

constinit u32 arch_timer_rate = 0;
constinit unsigned int arch_timers_present = 0;
constinit int arch_timer_ppi[ARCH_TIMER_MAX_TIMER_PPI] = {};
constinit arch_timer_ppi_nr arch_timer_uses_ppi = ARCH_TIMER_VIRT_PPI;
constinit bool arch_timer_c3stop = false;
constinit bool arch_counter_suspend_stop = false;
constinit bool evtstrm_enable = true;
constinit vdso_clock_mode vdso_default = VDSO_CLOCKMODE_ARCHTIMER;

DEFINE_PER_CPU(clock_event_device, arch_timer_evt);

u64 arch_counter_read(clocksource *) { return arch_timer_read_counter(); }

constinit clocksource clocksource_counter = {
	.read = arch_counter_read,
	.mask = CLOCKSOURCE_MASK(56),
	.mult = 0,
	.shift = 0,
	.max_idle_ns = 0,
	.maxadj = 0,
	.uncertainty_margin = 0,
	.max_cycles = 0,
	.name = "arch_sys_counter",
	.list = {nullptr, nullptr},
	.rating = 400,
	.id = CSID_ARM_ARCH_COUNTER,
	.vdso_clock_mode = VDSO_CLOCKMODE_NONE,
	.flags = CLOCK_SOURCE_IS_CONTINUOUS,
	.enable = nullptr,
	.disable = nullptr,
	.suspend = nullptr,
	.resume = nullptr,
	.mark_unstable = nullptr,
	.tick_stable = nullptr,
	.owner = nullptr,
};

bool uses_virt() { return arch_timer_uses_ppi == ARCH_TIMER_VIRT_PPI; }

irqreturn_t timer_handler(bool virt, clock_event_device *evt)
{
	u64 ctrl = virt ? arch_timer_read_cntv_ctl() : arch_timer_read_cntp_ctl();
	if (!(ctrl & ARCH_TIMER_CTRL_IT_STAT))
		return IRQ_NONE;
	ctrl |= ARCH_TIMER_CTRL_IT_MASK;
	if (virt)
		arch_timer_write_cntv_ctl(ctrl);
	else
		arch_timer_write_cntp_ctl(ctrl);
	evt->event_handler(evt);
	return IRQ_HANDLED;
}

irqreturn_t arch_timer_handler_virt(int irq, void *dev_id)
{
	return timer_handler(true, (clock_event_device *)dev_id);
}

irqreturn_t arch_timer_handler_phys(int irq, void *dev_id)
{
	return timer_handler(false, (clock_event_device *)dev_id);
}

int arch_timer_shutdown_virt(clock_event_device *)
{
	arch_timer_write_cntv_ctl(arch_timer_read_cntv_ctl() & ~ARCH_TIMER_CTRL_ENABLE);
	return 0;
}

int arch_timer_shutdown_phys(clock_event_device *)
{
	arch_timer_write_cntp_ctl(arch_timer_read_cntp_ctl() & ~ARCH_TIMER_CTRL_ENABLE);
	return 0;
}

int arch_timer_set_next_event_virt(unsigned long evt, clock_event_device *)
{
	u64 ctrl = arch_timer_read_cntv_ctl();
	ctrl |= ARCH_TIMER_CTRL_ENABLE;
	ctrl &= ~ARCH_TIMER_CTRL_IT_MASK;
	arch_timer_write_cntv_tval(evt);
	arch_timer_write_cntv_ctl(ctrl);
	return 0;
}

int arch_timer_set_next_event_phys(unsigned long evt, clock_event_device *)
{
	u64 ctrl = arch_timer_read_cntp_ctl();
	ctrl |= ARCH_TIMER_CTRL_ENABLE;
	ctrl &= ~ARCH_TIMER_CTRL_IT_MASK;
	arch_timer_write_cntp_tval(evt);
	arch_timer_write_cntp_ctl(ctrl);
	return 0;
}

void __arch_timer_setup(clock_event_device *clk)
{
	clk->features = CEV_CAP_ONESHOT;
	if (arch_timer_c3stop)
		clk->features |= CEV_CAP_STOPS_IN_IDLE;
	clk->name = "arch_sys_timer";
	clk->rating = 450;
	clk->cpumask_ = tick_cpumask_of(smp_processor_id());
	clk->irq = arch_timer_ppi[arch_timer_uses_ppi];
	if (uses_virt()) {
		clk->set_state_shutdown = arch_timer_shutdown_virt;
		clk->set_state_oneshot_stopped = arch_timer_shutdown_virt;
		clk->set_next_event = arch_timer_set_next_event_virt;
	} else {
		clk->set_state_shutdown = arch_timer_shutdown_phys;
		clk->set_state_oneshot_stopped = arch_timer_shutdown_phys;
		clk->set_next_event = arch_timer_set_next_event_phys;
	}
	clk->set_state_shutdown(clk);
	clockevents_config_and_register(clk, arch_timer_rate, ARCH_TIMER_MIN_DELTA,
					ARCH_TIMER_MAX_DELTA);
}

void arch_timer_configure_evtstream()
{
	// Half the 10 kHz stream rate, as a power of two.
	int div = (int)(arch_timer_rate / 20000);
	int lsb = div ? fls64((u64)div) - 1 : -1;
	if (lsb > 0 && (div & (1 << (lsb - 1))))
		lsb++;
	if (lsb < 0)
		lsb = 0;
	if (lsb > 15)
		lsb = 15;
	u64 cntkctl = arch_timer_get_cntkctl();
	cntkctl &= ~ARCH_TIMER_EVT_TRIGGER_MASK;
	cntkctl |= ((u64)lsb << ARCH_TIMER_EVT_TRIGGER_SHIFT) | ARCH_TIMER_VIRT_EVT_EN;
	arch_timer_set_cntkctl(cntkctl);
	cpu_set_feature(KERNEL_HWCAP_EVTSTRM);
	compat_elf_hwcap |= 1u << 21;
	__set_bit(smp_processor_id(), cpumask_bits(&timer_event_stream_cpus));
}

int arch_timer_starting_cpu(unsigned int cpu)
{
	clock_event_device *clk = this_cpu_ptr(&arch_timer_evt);
	__arch_timer_setup(clk);

	u32 flags = irq_get_trigger_type(arch_timer_ppi[arch_timer_uses_ppi]);
	if (flags != IRQ_TYPE_LEVEL_HIGH && flags != IRQ_TYPE_LEVEL_LOW) {
		pr_warn("arch_timer: WARNING: Invalid trigger for IRQ%d, assuming level low\n",
			arch_timer_ppi[arch_timer_uses_ppi]);
		pr_warn("arch_timer: WARNING: Please fix your firmware\n");
		flags = IRQ_TYPE_LEVEL_LOW;
	}
	enable_percpu_irq(arch_timer_ppi[arch_timer_uses_ppi], flags);

	u64 cntkctl = arch_timer_get_cntkctl();
	cntkctl &= ~(ARCH_TIMER_USR_PCT_ACCESS_EN | ARCH_TIMER_USR_VCT_ACCESS_EN |
		     ARCH_TIMER_VIRT_EVT_EN | ARCH_TIMER_USR_VT_ACCESS_EN |
		     ARCH_TIMER_USR_PT_ACCESS_EN);
	cntkctl |= ARCH_TIMER_USR_VCT_ACCESS_EN;
	arch_timer_set_cntkctl(cntkctl);

	if (evtstrm_enable)
		arch_timer_configure_evtstream();
	return 0;
}

int arch_timer_dying_cpu(unsigned int cpu)
{
	clock_event_device *clk = this_cpu_ptr(&arch_timer_evt);
	__clear_bit(smp_processor_id(), cpumask_bits(&timer_event_stream_cpus));
	disable_percpu_irq(arch_timer_ppi[arch_timer_uses_ppi]);
	clk->set_state_shutdown(clk);
	return 0;
}

// CNTKCTL is lost with the CPU's context: kept per CPU across a low-power
// state, and the CPU leaves the event-stream set meanwhile.
DEFINE_PER_CPU(u64, saved_cntkctl);

int arch_timer_cpu_pm_notify(notifier_block *, unsigned long action, void *)
{
	if (action == CPU_PM_ENTER) {
		*this_cpu_ptr(&saved_cntkctl) = arch_timer_get_cntkctl();
		__clear_bit(smp_processor_id(), cpumask_bits(&timer_event_stream_cpus));
	} else if (action == CPU_PM_ENTER_FAILED || action == CPU_PM_EXIT) {
		arch_timer_set_cntkctl(*this_cpu_ptr(&saved_cntkctl));
		if (cpu_have_feature(KERNEL_HWCAP_EVTSTRM))
			__set_bit(smp_processor_id(), cpumask_bits(&timer_event_stream_cpus));
	}
	return NOTIFY_OK;
}

constinit notifier_block arch_timer_cpu_pm_notifier = {arch_timer_cpu_pm_notify, nullptr, 0};

int arch_timer_register()
{
	int ppi = arch_timer_ppi[arch_timer_uses_ppi];
	irqreturn_t (*handler)(int, void *) =
		uses_virt() ? arch_timer_handler_virt : arch_timer_handler_phys;

	int err = request_percpu_irq(ppi, handler, "arch_timer", &arch_timer_evt);
	if (err) {
		pr_err("arch_timer: can't register interrupt %d (%d)\n", ppi, err);
		return err;
	}
	cpu_pm_register_notifier(&arch_timer_cpu_pm_notifier);
	err = cpuhp_setup_state(CPUHP_AP_ARM_ARCH_TIMER_STARTING,
				"clockevents/arm/arch_timer:starting", arch_timer_starting_cpu,
				arch_timer_dying_cpu);
	if (err) {
		WARN_ON(cpu_pm_unregister_notifier(&arch_timer_cpu_pm_notifier));
		free_percpu_irq(ppi, &arch_timer_evt);
		return err;
	}
	return 0;
}

void arch_timer_banner()
{
	pr_info("arch_timer: %s%s%s timer(s) running at %lu.%02luMHz (%s%s%s).\n", "cp15", "", "",
		(unsigned long)arch_timer_rate / 1000000,
		(unsigned long)(arch_timer_rate / 10000) % 100, uses_virt() ? "virt" : "phys", "", "");
}

void arch_counter_register()
{
	if (!is_kernel_in_hyp_mode() || uses_virt())
		arch_timer_read_counter = __arch_counter_get_cntvct;
	else
		arch_timer_read_counter = __arch_counter_get_cntpct;
	clocksource_counter.vdso_clock_mode = vdso_default;
	if (!arch_counter_suspend_stop)
		clocksource_counter.flags |= CLOCK_SOURCE_SUSPEND_NONSTOP;
	clocksource_register_hz(&clocksource_counter, arch_timer_rate);
	sched_clock_register(arch_timer_read_counter, 56, arch_timer_rate);
}

int arch_timer_of_init(device_node *np)
{
	if (arch_timers_present & ARCH_TIMER_TYPE_CP15) {
		pr_warn("arch_timer: multiple nodes in dt, skipping\n");
		return 0;
	}
	arch_timers_present |= ARCH_TIMER_TYPE_CP15;

	bool has_names = of_property_present(np, "interrupt-names");
	for (int i = ARCH_TIMER_PHYS_SECURE_PPI; i < ARCH_TIMER_MAX_TIMER_PPI; i++) {
		int irq = has_names ? of_irq_get_byname(np, ppi_names[i]) : of_irq_get(np, i);
		if (irq > 0)
			arch_timer_ppi[i] = irq;
	}

	if (!arch_timer_rate) {
		u32 freq;
		if (of_property_read_u32(np, "clock-frequency", &freq))
			freq = arch_timer_get_cntfrq();
		arch_timer_rate = freq;
		if (!arch_timer_rate)
			pr_warn("arch_timer: frequency not available\n");
		else
			WARN_ON(arch_timer_rate < 1000000);
	}
	arch_timer_c3stop = !of_property_read_bool(np, "always-on");

	// At EL2 the hypervisor timer; otherwise the virtual one when it exists.
	if (is_kernel_in_hyp_mode())
		arch_timer_uses_ppi = ARCH_TIMER_HYP_PPI;
	else if (arch_timer_ppi[ARCH_TIMER_VIRT_PPI])
		arch_timer_uses_ppi = ARCH_TIMER_VIRT_PPI;
	else
		arch_timer_uses_ppi = ARCH_TIMER_PHYS_NONSECURE_PPI;
	if (!arch_timer_ppi[arch_timer_uses_ppi]) {
		pr_err("arch_timer: No interrupt available, giving up\n");
		return -EINVAL;
	}
	arch_counter_suspend_stop = of_property_read_bool(np, "arm,no-tick-in-suspend");

	int ret = arch_timer_register();
	if (ret)
		return ret;
	arch_timer_banner();
	arch_counter_register();
	return 0;
}

// "clocksource.arm_arch_timer.evtstrm"
__init int early_evtstrm_cfg(char *buf)
{
	int v;
	if (!buf)
		return -EINVAL;
	if (buf[0] == 'y' || buf[0] == 'Y' || buf[0] == '1')
		v = 1;
	else if (buf[0] == 'n' || buf[0] == 'N' || buf[0] == '0')
		v = 0;
	else if ((buf[0] == 'o' || buf[0] == 'O') && (buf[1] == 'n' || buf[1] == 'N'))
		v = 1;
	else if ((buf[0] == 'o' || buf[0] == 'O') && (buf[1] == 'f' || buf[1] == 'F'))
		v = 0;
	else
		return -EINVAL;
	evtstrm_enable = v;
	return 0;
}
early_param("clocksource.arm_arch_timer.evtstrm", early_evtstrm_cfg);

} // namespace

u32 arch_timer_get_rate() { return arch_timer_rate; }

const timer_of_entry arch_timer_of_entries[] = {
	{"arm,armv7-timer", arch_timer_of_init},
	{"arm,armv8-timer", arch_timer_of_init},
	{nullptr, nullptr},
};

} // namespace zorka
