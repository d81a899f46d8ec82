// Early consoles set up from the device tree: the registers are reached
// through the early console's fixed-map slot.
#define pr_fmt(fmt) "earlycon: " fmt

#include <asm/fixmap.h>
#include <asm/pgtable-hwdef.h>
#include <zorka/ctype.h>
#include <zorka/errno.h>
#include <zorka/init.h>
#include <zorka/of_address.h>
#include <zorka/of_fdt.h>
#include <zorka/printk.h>
#include <zorka/serial_core.h>
#include <zorka/string.h>

namespace zorka {

namespace {

constexpr console make_early_console()
{
	console c{};
	c.name[0] = 'u', c.name[1] = 'a', c.name[2] = 'r', c.name[3] = 't';
	c.flags = CON_PRINTBUFFER | CON_BOOT;
	c.index = 0;
	return c;
}

// A boot console: it replays the log so far and gives way to the first
// real console.
constinit console early_con = make_early_console();
constinit int earlycon_index = 0;
constinit earlycon_device early_console_dev = {&early_con, {}, {}, 0};

unsigned int leading_number(const char *s)
{
	unsigned int v = 0;
	unsigned base = 10;
	if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && isxdigit(s[2])) {
		base = 16;
		s += 2;
	} else if (s[0] == '0') {
		base = 8;
	}
	for (; isxdigit(*s); s++) {
		unsigned d = isdigit(*s) ? (unsigned)(*s - '0') : (unsigned)(tolower(*s) - 'a' + 10);
		if (d >= base)
			break;
		v = v * base + d;
	}
	return v;
}

// "uart8250" is console "uart", index 8250.
void earlycon_init(earlycon_device *device, const char *name)
{
	size_t len = strnlen(name, 15);
	const char *s = name + len;
	while (s > name && isdigit(s[-1]))
		s--;
	earlycon_index = 0;
	for (const char *p = s; p < name + len; p++)
		earlycon_index = earlycon_index * 10 + (*p - '0');
	size_t n = min((size_t)(s - name), sizeof(early_con.name) - 1);
	memcpy(early_con.name, name, n);
	early_con.name[n] = '\0';
	early_con.index = (short)earlycon_index;
	device->con = &early_con;
}

void earlycon_print_info(earlycon_device *device)
{
	const uart_port *port = &device->port;
	const char *width = port->iotype == UPIO_MEM16	  ? "16"
			    : port->iotype == UPIO_MEM32   ? "32"
			    : port->iotype == UPIO_MEM32BE ? "32be"
							   : "";
	if (port->iotype == UPIO_MEM || port->iotype == UPIO_MEM16 ||
	    port->iotype == UPIO_MEM32 || port->iotype == UPIO_MEM32BE)
		pr_info("%s%d at MMIO%s 0x%016llx (options '%s')\n", early_con.name, earlycon_index,
			width, (unsigned long long)port->mapbase, device->options);
	else
		pr_info("%s%d at I/O port 0x%lx (options '%s')\n", early_con.name, earlycon_index,
			port->iobase, device->options);
}

bool flat_u32(unsigned long node, const char *name, u32 *out)
{
	int len;
	const __be32 *v = (const __be32 *)of_get_flat_dt_prop(node, name, &len);
	if (!v || len < 4)
		return false;
	*out = be32_to_cpup(v);
	return true;
}

} // namespace

int of_setup_earlycon(const earlycon_id *match, unsigned long node, const char *options)
{
	uart_port *port = &early_console_dev.port;
	u32 val;

	spin_lock_init(&port->lock);
	port->iotype = UPIO_MEM;
	u64 addr = of_flat_dt_translate_address(node);
	if (addr == OF_BAD_ADDR) {
		pr_warn("[%s] bad address\n", match->name);
		return -ENXIO;
	}
	port->mapbase = addr;
	if (flat_u32(node, "reg-offset", &val))
		port->mapbase += val;
	port->membase = (u8 *)set_fixmap_offset(FIX_EARLYCON_MEM_BASE, port->mapbase,
						PROT_DEVICE_nGnRE);

	if (flat_u32(node, "reg-shift", &val))
		port->regshift = (unsigned char)val;
	if (flat_u32(node, "reg-io-width", &val)) {
		switch (val) {
		case 1:
			port->iotype = UPIO_MEM;
			break;
		case 2:
			port->iotype = UPIO_MEM16;
			break;
		case 4:
			port->iotype = of_get_flat_dt_prop(node, "big-endian", nullptr) ? UPIO_MEM32BE
										  : UPIO_MEM32;
			break;
		default:
			pr_warn("[%s] unsupported reg-io-width\n", match->name);
			return -EINVAL;
		}
	}
	if (flat_u32(node, "current-speed", &val))
		early_console_dev.baud = val;
	if (flat_u32(node, "clock-frequency", &val))
		port->uartclk = val;
	if (options) {
		early_console_dev.baud = leading_number(options);
		strscpy(early_console_dev.options, options, sizeof(early_console_dev.options));
	}

	earlycon_init(&early_console_dev, match->name);
	int err = match->setup(&early_console_dev, options);
	earlycon_print_info(&early_console_dev);
	if (err < 0)
		return err;
	if (!early_console_dev.con->write)
		return -ENODEV;
	register_console(early_console_dev.con);
	return 0;
}

namespace {

// "earlycon" without options: the boot console on the tree's stdout-path.
// The architecture set-up has usually brought it up already.
__init int param_setup_earlycon(char *options)
{
	if (early_con.flags & CON_ENABLED)
		return 0;
	return early_init_dt_scan_chosen_stdout();
}
early_param("earlycon", param_setup_earlycon);

} // namespace

} // namespace zorka
