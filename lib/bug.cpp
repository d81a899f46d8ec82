// Bug and warning sites: the bug table's search and the report that the BRK
// handler asks for.
#include <zorka/bug.h>
#include <zorka/printk.h>

namespace zorka {

void __warn_printk(const char *fmt, ...)
{
	printk(KERN_WARNING "------------[ cut here ]------------\n");
	va_list args;
	va_start(args, fmt);
	vprintk(fmt, args);
	va_end(args);
}

bug_entry *find_bug_in(bug_entry *start, bug_entry *stop, unsigned long bugaddr)
{
	for (bug_entry *bug = start; bug < stop; bug++)
		if (bug_addr(bug) == bugaddr)
			return bug;
	return nullptr;
}

#ifndef ZORKA_HOST
// No loadable modules exist yet: the built-in table is the only one.
bug_entry *find_bug(unsigned long bugaddr)
{
	return find_bug_in(__start___bug_table, __stop___bug_table, bugaddr);
}

bug_trap_type report_bug(unsigned long bugaddr, pt_regs *regs)
{
	return report_bug_in(find_bug(bugaddr), bugaddr, regs);
}

void generic_bug_clear_once()
{
	for (bug_entry *bug = __start___bug_table; bug < __stop___bug_table; bug++)
		bug->flags &= (u16)~BUGFLAG_DONE;
}
#endif

void bug_get_file_line(const bug_entry *bug, const char **file, unsigned *line)
{
	*file = bug->file_disp ? (const char *)&bug->file_disp + bug->file_disp : nullptr;
	*line = bug->line;
}

bug_trap_type report_bug_in(bug_entry *bug, unsigned long bugaddr, pt_regs *regs)
{
	const char *file;
	unsigned line;

	if (!bug)
		return BUG_TRAP_TYPE_NONE;
	bug_get_file_line(bug, &file, &line);
	u16 flags = __atomic_load_n(&bug->flags, __ATOMIC_RELAXED);
	bool warning = flags & BUGFLAG_WARNING;
	if (warning && (flags & BUGFLAG_ONCE)) {
		// The first CPU to set DONE reports; the others return quietly.
		u16 old = __atomic_fetch_or(&bug->flags, BUGFLAG_DONE, __ATOMIC_RELAXED);
		if (old & BUGFLAG_DONE)
			return BUG_TRAP_TYPE_WARN;
	}
	if (!(flags & BUGFLAG_NO_CUT_HERE))
		printk(KERN_DEFAULT "------------[ cut here ]------------\n");
	if (warning) {
		__warn(file, (int)line, (void *)bugaddr, flags >> 8, regs, nullptr);
		return BUG_TRAP_TYPE_WARN;
	}
	if (file)
		printk(KERN_CRIT "kernel BUG at %s:%u!\n", file, line);
	else
		printk(KERN_CRIT "Kernel BUG at %pB [verbose debug info unavailable]\n",
		       (void *)bugaddr);
	return BUG_TRAP_TYPE_BUG;
}

} // namespace zorka
