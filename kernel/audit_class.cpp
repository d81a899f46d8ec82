// Audit system-call classes (least form of the audit core): one bitmap of
// system-call numbers per class.
#include <zorka/audit.h>
#include <zorka/errno.h>
#include <zorka/mutex.h>
#include <zorka/slab.h>

namespace zorka {

namespace {
DEFINE_MUTEX(classes_lock);
constinit u32 *classes[AUDIT_SYSCALL_CLASSES] = {};
} // namespace

int audit_register_class(int class_, unsigned int *list)
{
	if ((unsigned int)class_ >= AUDIT_SYSCALL_CLASSES)
		return -EINVAL;
	auto *p = (u32 *)kcalloc(AUDIT_BITMASK_SIZE, sizeof(u32), GFP_KERNEL);
	if (!p)
		return -ENOMEM;
	for (; *list != AUDIT_CLASS_END; list++) {
		if (*list >= AUDIT_BITMASK_SIZE * 32) {
			kfree(p);
			return -EINVAL;
		}
		p[*list / 32] |= 1U << (*list % 32);
	}
	mutex_guard g(&classes_lock);
	if (classes[class_]) {
		kfree(p);
		return -EINVAL;
	}
	__atomic_store_n(&classes[class_], p, __ATOMIC_RELEASE);
	return 0;
}

bool audit_match_class(int class_, unsigned int syscall)
{
	if ((unsigned int)class_ >= AUDIT_SYSCALL_CLASSES || syscall >= AUDIT_BITMASK_SIZE * 32)
		return false;
	const u32 *p = __atomic_load_n(&classes[class_], __ATOMIC_ACQUIRE);
	return p && (p[syscall / 32] & (1U << (syscall % 32)));
}

} // namespace zorka
