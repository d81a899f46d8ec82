// Audit classes: which system calls write directories, change attributes,
// read, write or signal, natively and in the 32-bit numbering.
#include <zorka/audit.h>
#include <zorka/init.h>

namespace zorka {

namespace {

// Native (AArch64) numbers.
constexpr unsigned int NR_openat = 56, NR_execve = 221, NR_execveat = 281;
// 32-bit numbers.
constexpr unsigned int NR32_open = 5, NR32_openat = 322, NR32_execve = 11;

#define DIR_WRITE 34, 33, 35, 38, 37, 36, 276
#define DIR_WRITE_32 38, 39, 40, 8, 9, 10, 83, 14, 323, 324, 328, 329, 330, 331, 382

constinit unsigned int dir_class[] = {DIR_WRITE, AUDIT_CLASS_END};
constinit unsigned int compat_dir_class[] = {DIR_WRITE_32, AUDIT_CLASS_END};
constinit unsigned int chattr_class[] = {52, 55, 5, 6, 7, 14, 15, 16, 54, 53, 37, AUDIT_CLASS_END};
constinit unsigned int compat_chattr_class[] = {15, 94, 182, 16, 95, 226, 227, 228, 235, 236, 237, 325,
						333, 212, 207, 198, 9, 330, AUDIT_CLASS_END};
constinit unsigned int read_class[] = {60, 11, 12, 13, 8, 9, 10, 78, AUDIT_CLASS_END};
constinit unsigned int compat_read_class[] = {85, 131, 232, 233, 234, 229, 230, 231, 332, AUDIT_CLASS_END};
constinit unsigned int write_class[] = {DIR_WRITE, 89, 224, 60, 45, 46, 200, 47, AUDIT_CLASS_END};
constinit unsigned int compat_write_class[] = {DIR_WRITE_32, 51, 87, 131, 92, 193, 93, 194, 282, 352,
					       AUDIT_CLASS_END};
constinit unsigned int signal_class[] = {129, 131, 130, AUDIT_CLASS_END};
constinit unsigned int compat_signal_class[] = {37, 268, 238, AUDIT_CLASS_END};

#undef DIR_WRITE
#undef DIR_WRITE_32

} // namespace

int audit_classify_arch(int arch)
{
	return ((u32)arch & __AUDIT_ARCH_64BIT) ? 0 : 1;
}

int audit_classify_compat_syscall(int, unsigned int syscall)
{
	switch (syscall) {
	case NR32_open:
		return 2;
	case NR32_openat:
		return 3;
	case NR32_execve:
		return 5;
	default:
		return 1;
	}
}

int audit_classify_syscall(int abi, unsigned int syscall)
{
	if (audit_classify_arch(abi))
		return audit_classify_compat_syscall(abi, syscall);
	switch (syscall) {
	case NR_openat:
		return 3;
	case NR_execve:
	case NR_execveat:
		return 5;
	default:
		return 0;
	}
}

// Registration results are not checked.
asmlinkage __init int audit_classes_init()
{
	(void)audit_register_class(AUDIT_CLASS_WRITE_32, compat_write_class);
	(void)audit_register_class(AUDIT_CLASS_READ_32, compat_read_class);
	(void)audit_register_class(AUDIT_CLASS_DIR_WRITE_32, compat_dir_class);
	(void)audit_register_class(AUDIT_CLASS_CHATTR_32, compat_chattr_class);
	(void)audit_register_class(AUDIT_CLASS_SIGNAL_32, compat_signal_class);
	(void)audit_register_class(AUDIT_CLASS_WRITE, write_class);
	(void)audit_register_class(AUDIT_CLASS_READ, read_class);
	(void)audit_register_class(AUDIT_CLASS_DIR_WRITE, dir_class);
	(void)audit_register_class(AUDIT_CLASS_CHATTR, chattr_class);
	(void)audit_register_class(AUDIT_CLASS_SIGNAL, signal_class);
	return 0;
}
device_initcall(audit_classes_init);

} // namespace zorka
