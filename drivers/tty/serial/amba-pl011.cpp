// PL011 UART, first form: polled output for a boot console.
#include <asm/io.h>
#include <zorka/console.h>
#include <zorka/errno.h>
#include <zorka/serial_core.h>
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

int pl011_early_console_setup(earlycon_device *device, const char *opt)
{
	if (!device->port.membase)
		return -ENODEV;
	pl011_base = device->port.membase;
	device->con->write = pl011_early_write;
	return 0;
}

} // namespace

OF_EARLYCON_DECLARE(pl011, "arm,pl011", pl011_early_console_setup);
OF_EARLYCON_DECLARE(pl011, "arm,sbsa-uart", pl011_early_console_setup);


} // namespace zorka
