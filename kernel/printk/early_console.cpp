// The early console: where printk output goes until real consoles exist.
#include <zorka/console.h>
#include <zorka/printk.h>

namespace zorka {

namespace {
constinit const early_console *early_con = nullptr;
}

void register_early_console(const early_console *con)
{
	early_con = con;
}

void printk_emit(const char *text, size_t len)
{
	if (early_con)
		early_con->write(text, len);
}

} // namespace zorka
