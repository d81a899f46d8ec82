// PL011 UART, first form: polled output for a boot console.
#include <asm/io.h>
#include <zorka/console.h>
#include <zorka/errno.h>
#include <zorka/init.h>
#include <zorka/of_fdt.h>
#include <zorka/types.h>

namespace zorka {

namespace {

constexpr unsigned long UART01x_DR = 0x00;
constexpr unsigned long UART01x_FR = 0x18;
constexpr u32 UART01x_FR_TXFF = 1 << 5;

constinit volatile u8 *pl011_base = nullptr;

u32 pl011_read(unsigned long reg)
{
	return readl(pl011_base + reg);
}

void pl011_write(u32 val, unsigned long reg)
{
	writel(val, pl011_base + reg);
}

void pl011_putc(char c)
{
	while (pl011_read(UART01x_FR) & UART01x_FR_TXFF)
		;
	pl011_write((u8)c, UART01x_DR);
}

void pl011_early_write(console *con, const char *s, unsigned int n)
{
	for (unsigned int i = 0; i < n; i++) {
		if (s[i] == '\n')
			pl011_putc('\r');
		pl011_putc(s[i]);
	}
}

constexpr console make_pl011_early_console()
{
	console c{};
	c.name[0] = 'u', c.name[1] = 'a', c.name[2] = 'r', c.name[3] = 't';
	c.write = pl011_early_write;
	c.flags = CON_PRINTBUFFER | CON_BOOT;
	c.index = -1;
	return c;
}

// A boot console: it replays the log so far and gives way to the first
// real console.
constinit console pl011_early_console = make_pl011_early_console();

} // namespace

// The device tree's UART is reachable one to one while the identity map is
// the only map.
bool pl011_early_console_setup()
{
	phys_addr_t base = of_early_reg_by_compatible("arm,pl011");
	if (!base)
		return false;
	if (pl011_base)
		return true;
	pl011_base = (volatile u8 *)base;
	register_console(&pl011_early_console);
	return true;
}

namespace {

// "earlycon" (and "console=", which the early pass also offers here): the
// boot console on the tree's UART. The architecture set-up has usually
// brought it up already.
__init int pl011_earlycon_setup(char *options)
{
	return pl011_early_console_setup() ? 0 : -ENODEV;
}
early_param("earlycon", pl011_earlycon_setup);

} // namespace

} // namespace zorka
