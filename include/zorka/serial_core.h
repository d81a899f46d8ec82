// Serial ports: the polled port an early console drives and the table of
// early-console drivers.
//
// First form: only what the device-tree boot console needs; the UART core
// and the "earlycon" parameter come with the terminal work.
#pragma once

#include <zorka/compiler.h>
#include <zorka/console.h>
#include <zorka/ioport.h>
#include <zorka/spinlock.h>
#include <zorka/types.h>

namespace zorka {

constexpr unsigned char UPIO_PORT = 0;
constexpr unsigned char UPIO_MEM = 2;
constexpr unsigned char UPIO_MEM32 = 3;
constexpr unsigned char UPIO_MEM32BE = 6;
constexpr unsigned char UPIO_MEM16 = 7;

struct uart_port {
	spinlock_t lock;
	unsigned long iobase;
	u8 *membase;
	unsigned char iotype;
	unsigned char regshift;
	unsigned int uartclk;
	resource_size_t mapbase;
};

struct earlycon_device {
	console *con;
	uart_port port;
	char options[16];
	unsigned int baud;
};

struct earlycon_id {
	char name[15];
	char name_term;
	char compatible[128];
	int (*setup)(earlycon_device *, const char *options);
};
static_assert(sizeof(earlycon_id) == 152);

extern "C" {
extern const earlycon_id __earlycon_table[];
extern const earlycon_id __earlycon_table_end[];
}

#define OF_EARLYCON_DECLARE(_name, compat, fn)					\
	__attribute__((used, section("__earlycon_table"), aligned(8)))		\
	static const ::zorka::earlycon_id ZORKA_CONCAT(__earlycon_, ZORKA_CONCAT(_name, __COUNTER__)) = \
		{#_name, 0, compat, fn}

// Sets the early console up from the flat-tree node `node` with `match`.
int of_setup_earlycon(const earlycon_id *match, unsigned long node, const char *options);

} // namespace zorka
