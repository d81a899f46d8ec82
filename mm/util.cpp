// Allocation utilities: string and buffer duplication, and kmalloc with
// a fall-back for large blocks.
#include <zorka/bug.h>
#include <zorka/err.h>
#include <zorka/errno.h>
#include <zorka/mm.h>
#include <zorka/printk.h>
#include <zorka/sections.h>
#include <zorka/slab.h>
#include <zorka/vmalloc.h>
#include <zorka/string.h>
#include <zorka/uaccess.h>

namespace zorka {

char *kstrdup(const char *s, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t len = strlen(s) + 1;
	auto *buf = (char *)__kmalloc_track_caller(len, gfp, _RET_IP_);
	if (buf)
		memcpy(buf, s, len);
	return buf;
}

char *kstrndup(const char *s, size_t max, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t len = strnlen(s, max);
	auto *buf = (char *)__kmalloc_track_caller(len + 1, gfp, _RET_IP_);
	if (buf) {
		memcpy(buf, s, len);
		buf[len] = '\0';
	}
	return buf;
}

const char *kstrdup_const(const char *s, gfp_t gfp)
{
	if (is_kernel_rodata((unsigned long)s))
		return s;
	return kstrdup(s, gfp);
}

void kfree_const(const void *x)
{
	if (!is_kernel_rodata((unsigned long)x))
		kfree(x);
}

void *kmemdup(const void *src, size_t len, gfp_t gfp)
{
	void *p = __kmalloc_track_caller(len, gfp, _RET_IP_);
	if (p)
		memcpy(p, src, len);
	return p;
}

char *kmemdup_nul(const char *s, size_t len, gfp_t gfp)
{
	if (!s)
		return nullptr;
	auto *buf = (char *)__kmalloc_track_caller(len + 1, gfp, _RET_IP_);
	if (buf) {
		memcpy(buf, s, len);
		buf[len] = '\0';
	}
	return buf;
}

void *kvmalloc_node(size_t size, gfp_t flags, int node)
{
	gfp_t kmalloc_flags = flags;
	// Without reclaim, I/O and FS rights vmalloc cannot honour the
	// request: kmalloc alone.
	if ((flags & GFP_KERNEL) != GFP_KERNEL)
		return kmalloc(size, flags);
	// A large contiguous block is tried cheaply first.
	if (size > 4096) {
		kmalloc_flags |= __GFP_NOWARN;
		if (!(kmalloc_flags & __GFP_RETRY_MAYFAIL))
			kmalloc_flags |= __GFP_NORETRY;
	}
	void *ret = kmalloc(size, kmalloc_flags);
	if (ret || size <= 4096)
		return ret;
	if (size > 0x7fffffffUL) {
		WARN_ON_ONCE(!(flags & __GFP_NOWARN));
		return nullptr;
	}
	return __vmalloc_node(size, 1, flags, node, __builtin_return_address(0));
}

void kvfree(const void *addr)
{
	if (is_vmalloc_allocation(addr))
		vfree(addr);
	else
		kfree(addr);
}

void *memdup_user(user_ptr<const void> src, size_t len)
{
	void *p = __kmalloc_track_caller(len, GFP_USER | __GFP_NOWARN, _RET_IP_);
	if (!p)
		return ERR_PTR(-ENOMEM);
	if (copy_from_user(p, src, len)) {
		kfree(p);
		return ERR_PTR(-EFAULT);
	}
	return p;
}

void *vmemdup_user(user_ptr<const void> src, size_t len)
{
	void *p = kvmalloc(len, GFP_USER);
	if (!p)
		return ERR_PTR(-ENOMEM);
	if (copy_from_user(p, src, len)) {
		kvfree(p);
		return ERR_PTR(-EFAULT);
	}
	return p;
}

char *memdup_user_nul(user_ptr<const void> src, size_t len)
{
	auto *p = (char *)__kmalloc_track_caller(len + 1, GFP_KERNEL, _RET_IP_);
	if (!p)
		return (char *)ERR_PTR(-ENOMEM);
	if (copy_from_user(p, src, len)) {
		kfree(p);
		return (char *)ERR_PTR(-EFAULT);
	}
	p[len] = '\0';
	return p;
}

void mem_dump_obj(void *object)
{
	if (kmem_valid_obj(object)) {
		kmem_dump_obj(object);
		return;
	}
	// vmalloc areas are not named here yet: the image lies in the vmalloc
	// range as an area of its own, which would be misreported as one.
	const char *type;
	if (virt_addr_valid(object))
		type = "non-slab/vmalloc memory";
	else if (object == nullptr)
		type = "NULL pointer";
	else if (object == ZERO_SIZE_PTR)
		type = "zero-size pointer";
	else
		type = "non-paged memory";
	pr_cont(" %s\n", type);
}

#ifndef ZORKA_HOST
char *strndup_user(user_ptr<const char> s, long n)
{
	long length = strnlen_user(s, n);
	if (!length)
		return (char *)ERR_PTR(-EFAULT);
	if (length > n)
		return (char *)ERR_PTR(-EINVAL);
	auto *p = (char *)memdup_user(s, (size_t)length);
	if (IS_ERR(p))
		return p;
	p[length - 1] = '\0';
	return p;
}
#endif

} // namespace zorka
