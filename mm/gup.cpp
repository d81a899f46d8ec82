// Pinning and pre-faulting user pages.
//
// Least form until user address spaces exist: as with the first-form user
// copies, a user address is a linear address, so pinning looks up the page
// descriptor directly and there is nothing to fault in.
#include <zorka/errno.h>
#include <zorka/mm.h>
#include <zorka/uaccess.h>

namespace zorka {

int internal_get_user_pages_fast(unsigned long start, unsigned long nr_pages, unsigned int gup_flags,
				 page **pages)
{
	unsigned long i;
	if (!access_ok(user_ptr<const void>(start), nr_pages << PAGE_SHIFT))
		return -EFAULT;
	for (i = 0; i < nr_pages; i++) {
		const void *addr = (const void *)(start + (i << PAGE_SHIFT));
		if (!virt_addr_valid(addr))
			break;
		page *p = virt_to_page(addr);
		if (!page_count(p))
			break;
		get_page(p);
		pages[i] = p;
	}
	return i ? (int)i : -EFAULT;
}

size_t fault_in_readable(unsigned long uaddr, size_t size)
{
	return access_ok(user_ptr<const void>(uaddr), size) ? 0 : size;
}

size_t fault_in_safe_writeable(unsigned long uaddr, size_t size)
{
	return access_ok(user_ptr<const void>(uaddr), size) ? 0 : size;
}

} // namespace zorka
