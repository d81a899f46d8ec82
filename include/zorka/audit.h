// Audit: system-call classes and their classification.
//
// Least form of the audit core: class registration and matching only; the
// rest of audit comes with its subsystem.
#pragma once

#include <zorka/compiler.h>
#include <zorka/types.h>

namespace zorka {

constexpr u32 __AUDIT_ARCH_64BIT = 0x80000000;
constexpr u32 __AUDIT_ARCH_LE = 0x40000000;
constexpr u32 EM_AARCH64 = 183;
constexpr u32 EM_ARM = 40;
constexpr u32 AUDIT_ARCH_AARCH64 = EM_AARCH64 | __AUDIT_ARCH_64BIT | __AUDIT_ARCH_LE;
constexpr u32 AUDIT_ARCH_ARM = EM_ARM | __AUDIT_ARCH_LE;

enum audit_class_nr : int {
	AUDIT_CLASS_DIR_WRITE = 0,
	AUDIT_CLASS_DIR_WRITE_32 = 1,
	AUDIT_CLASS_CHATTR = 2,
	AUDIT_CLASS_CHATTR_32 = 3,
	AUDIT_CLASS_READ = 4,
	AUDIT_CLASS_READ_32 = 5,
	AUDIT_CLASS_WRITE = 6,
	AUDIT_CLASS_WRITE_32 = 7,
	AUDIT_CLASS_SIGNAL = 8,
	AUDIT_CLASS_SIGNAL_32 = 9,
};

constexpr unsigned int AUDIT_SYSCALL_CLASSES = 16;
constexpr unsigned int AUDIT_BITMASK_SIZE = 64; // u32 words: 2048 system calls
constexpr unsigned int AUDIT_CLASS_END = ~0U;    // list terminator

// Registers a class from a terminated list of system-call numbers.
[[nodiscard]] int audit_register_class(int class_, unsigned int *list);
// Whether the system call is in the registered class.
[[nodiscard]] bool audit_match_class(int class_, unsigned int syscall);

int audit_classify_arch(int arch);
int audit_classify_syscall(int abi, unsigned int syscall);
int audit_classify_compat_syscall(int abi, unsigned int syscall);
asmlinkage int audit_classes_init();

} // namespace zorka
