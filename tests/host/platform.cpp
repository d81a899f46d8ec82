// The host test platform: the few primitives kernel code takes from its
// surroundings, built on the host C library.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "host_test.h"

#include <zorka/bug.h>
#include <zorka/printk.h>
#include <zorka/slab.h>
#include <zorka/string.h>

namespace zorka_test {
namespace {
std::mutex klog_lock;
std::string klog_text;
int warnings_expected; // nesting depth of expect_warnings
int warnings_seen;
} // namespace

const std::string &klog()
{
	return klog_text;
}

void klog_clear()
{
	std::lock_guard<std::mutex> g(klog_lock);
	klog_text.clear();
}

expect_warnings::expect_warnings() : start_(warnings_seen)
{
	warnings_expected++;
}

expect_warnings::~expect_warnings()
{
	warnings_expected--;
}

int expect_warnings::count() const
{
	return warnings_seen - start_;
}

} // namespace zorka_test

namespace zorka {

void printk_emit(const char *text, size_t len)
{
	std::lock_guard<std::mutex> g(zorka_test::klog_lock);
	zorka_test::klog_text.append(text, len);
}

void __warn(const char *file, int line, unsigned taint)
{
	printk(KERN_WARNING "WARNING: at %s:%d\n", file, line);
	zorka_test::warnings_seen++;
	if (!zorka_test::warnings_expected)
		ADD_FAILURE() << "unexpected kernel warning at " << file << ":" << line
			      << "\nkernel log:\n" << zorka_test::klog();
}

// The captured log goes to stderr first, so death tests can match the
// report that led to the bug.
void __bug(const char *file, int line)
{
	const std::string &log = zorka_test::klog();
	fwrite(log.data(), 1, log.size(), stderr);
	fprintf(stderr, "kernel BUG at %s:%u!\n", file, (unsigned)line);
	abort();
}

// Power-of-two sizes up to a page are naturally aligned, as in the kernel.
void *kmalloc(size_t size, gfp_t flags)
{
	size_t align = 16;
	while (align < size && align < 4096)
		align <<= 1;
	size_t bytes = (size + align - 1) & ~(align - 1);
	void *p = ::aligned_alloc(align, bytes ? bytes : align);
	if (p && (flags & __GFP_ZERO))
		::memset(p, 0, size);
	return p;
}

void kfree(const void *p)
{
	::free(const_cast<void *>(p));
}

} // namespace zorka
