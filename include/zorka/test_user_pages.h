// A few pages that tests can reach through user pointers.
//
// In the kernel they are mapped at a low user address through a private
// TTBR0 table (EL0 read/write) with the page after them left unmapped, for
// the object's lifetime; the tables are the only user address space there is.
// On the host they are ordinary memory. kernel() gives the kernel's own view
// of a byte, for filling and checking without a user access.
#pragma once

#include <zorka/types.h>
#include <zorka/uaccess.h>

namespace zorka {

class test_user_pages {
public:
	static constexpr unsigned MAX_PAGES = 8;
	static constexpr unsigned long BASE = 0x400000;

	explicit test_user_pages(unsigned npages);
	~test_user_pages();
	test_user_pages(const test_user_pages &) = delete;
	test_user_pages &operator=(const test_user_pages &) = delete;

	bool ok() const { return ok_; }
	unsigned long start() const { return start_; }
	// The first unmapped user address.
	unsigned long end() const { return start_ + npages_ * 4096UL; }
	char *kernel(unsigned long uaddr) const
	{
		unsigned long off = uaddr - start_;
		return (char *)pages_[off / 4096] + off % 4096;
	}
	template <typename T> user_ptr<T> at(unsigned long uaddr) const { return user_ptr<T>(uaddr); }

private:
	unsigned npages_;
	bool ok_ = false;
	unsigned long start_ = 0;
	unsigned long pages_[MAX_PAGES] = {};
#ifndef ZORKA_HOST
	unsigned long tables_[3] = {};
	u64 saved_ttbr0_ = 0, saved_tcr_ = 0;
#endif
};

#ifdef ZORKA_HOST
// One contiguous block, so kernel() and start() agree.
inline test_user_pages::test_user_pages(unsigned npages) : npages_(npages)
{
	char *p = new char[npages * 4096UL]();
	start_ = (unsigned long)p;
	for (unsigned i = 0; i < npages; i++)
		pages_[i] = start_ + i * 4096UL;
	ok_ = true;
}
inline test_user_pages::~test_user_pages() { delete[] (char *)start_; }
#endif

} // namespace zorka
