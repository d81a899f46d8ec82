// Which addresses are kernel text (no modules or generated code yet).
#include <zorka/kallsyms.h>

extern "C" char _stext[], _etext[], _sinittext[], _einittext[];

namespace zorka {

bool kernel_text_address(unsigned long addr)
{
	return (addr >= (unsigned long)_stext && addr < (unsigned long)_etext) ||
	       (addr >= (unsigned long)_sinittext && addr < (unsigned long)_einittext);
}

} // namespace zorka
