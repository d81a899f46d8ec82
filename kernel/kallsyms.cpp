// Symbol lookup, least form: the image carries no symbol table yet (the
// compressed name table comes with the build's link passes), so every
// lookup fails and addresses print as "0x..." through the same paths the
// table will use.
#include <zorka/kallsyms.h>
#include <zorka/sprintf.h>
#include <zorka/string.h>

namespace zorka {

const char *kallsyms_lookup(unsigned long, unsigned long *symbolsize, unsigned long *offset,
			    char **modname, char *namebuf)
{
	namebuf[0] = '\0';
	*symbolsize = 0;
	*offset = 0;
	if (modname)
		*modname = nullptr;
	return nullptr;
}

int __sprint_symbol(char *buffer, unsigned long address, int symbol_offset, int add_offset,
		    int add_buildid)
{
	char *modname;
	const char *name;
	unsigned long offset, size;
	int len;

	(void)add_buildid; // no build ids without module records
	address += symbol_offset;
	name = kallsyms_lookup(address, &size, &offset, &modname, buffer);
	if (!name)
		return sprintf(buffer, "0x%lx", address - symbol_offset);
	if (name != buffer)
		strcpy(buffer, name);
	len = (int)strlen(buffer);
	offset -= symbol_offset;
	if (add_offset)
		len += sprintf(buffer + len, "+%#lx/%#lx", offset, size);
	if (modname)
		len += sprintf(buffer + len, " [%s]", modname);
	return len;
}

#ifndef ZORKA_HOST
int kallsyms_lookup_size_offset(unsigned long addr, unsigned long *symbolsize, unsigned long *offset)
{
	char namebuf[KSYM_NAME_LEN];
	return !!kallsyms_lookup(addr, symbolsize, offset, nullptr, namebuf);
}
#endif

} // namespace zorka
