// PL011 UART, first form: polled output for the early console.
#include <asm/fixmap.h>
#include <asm/pgtable-hwdef.h>
#include <zorka/console.h>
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
	return *(volatile u32 *)(pl011_base + reg);
}

void pl011_write(u32 val, unsigned long reg)
{
	*(volatile u32 *)(pl011_base + reg) = val;
}

void pl011_putc(char c)
{
	while (pl011_read(UART01x_FR) & UART01x_FR_TXFF)
		;
	pl011_write((u8)c, UART01x_DR);
}

void pl011_early_write(const char *s, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		if (s[i] == '\n')
			pl011_putc('\r');
		pl011_putc(s[i]);
	}
}

constexpr early_console pl011_early_console = {"pl011", pl011_early_write};

} // namespace

// The device tree's UART, through its fixed-map slot until ioremap exists.
bool pl011_early_console_setup()
{
	phys_addr_t base = of_early_reg_by_compatible("arm,pl011");
	if (!base)
		return false;
	pl011_base = (volatile u8 *)set_fixmap_offset(FIX_EARLYCON_MEM_BASE, base, PROT_DEVICE_nGnRE);
	register_early_console(&pl011_early_console);
	return true;
}

} // namespace zorka
