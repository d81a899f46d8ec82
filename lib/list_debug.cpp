// List integrity reports. The inline checks in list.h found a bad link; name
// the first failed test, in the fixed order, and trap before anything follows
// or writes the damaged link.
#include <zorka/bug.h>
#include <zorka/list.h>
#include <zorka/printk.h>

namespace zorka {

void __list_add_report(list_head *new_, list_head *prev, list_head *next)
{
	if (next->prev != prev)
		pr_err("list_add corruption. next->prev should be prev (%px), but was %px. (next=%px).\n",
		       prev, next->prev, next);
	else if (prev->next != next)
		pr_err("list_add corruption. prev->next should be next (%px), but was %px. (prev=%px).\n",
		       next, prev->next, prev);
	else
		pr_err("list_add double add: new=%px, prev=%px, next=%px.\n", new_, prev, next);
	BUG();
}

void __list_del_entry_report(list_head *entry)
{
	list_head *prev = entry->prev, *next = entry->next;

	if (next == LIST_POISON1)
		pr_err("list_del corruption, %px->next is LIST_POISON1 (%px)\n", entry, LIST_POISON1);
	else if (prev == LIST_POISON2)
		pr_err("list_del corruption, %px->prev is LIST_POISON2 (%px)\n", entry, LIST_POISON2);
	else if (prev->next != entry)
		pr_err("list_del corruption. prev->next should be %px, but was %px\n", entry, prev->next);
	else
		pr_err("list_del corruption. next->prev should be %px, but was %px\n", entry, next->prev);
	BUG();
}

} // namespace zorka
