// This CPU's system registers by encoding: the one place the feature code
// meets the hardware.
#include <asm/cpufeature.h>
#include <zorka/bug.h>

namespace zorka {

// The generic s<op0>_<op1>_c<n>_c<m>_<op2> names assemble for every
// register, whatever the target's feature flags say.
#define SYSREG_NAME(op0, op1, crn, crm, op2) \
	"s" #op0 "_" #op1 "_c" #crn "_c" #crm "_" #op2

#define READ_CASE(op0, op1, crn, crm, op2)					\
	case sys_reg(op0, op1, crn, crm, op2):					\
		__asm__ __volatile__("mrs %0, " SYSREG_NAME(op0, op1, crn, crm, op2) \
				     : "=r"(val));				\
		return val;

#define WRITE_CASE(op0, op1, crn, crm, op2)					\
	case sys_reg(op0, op1, crn, crm, op2):					\
		__asm__ __volatile__("msr " SYSREG_NAME(op0, op1, crn, crm, op2) ", %x0" \
				     : : "rZ"(val));				\
		break;

// Readable: the identification space, and the control registers the
// capability and cache code use.
#define READABLE_REGS(X)						\
	X(3, 0, 0, 0, 0) X(3, 0, 0, 0, 5) X(3, 0, 0, 0, 6)		\
	X(3, 0, 0, 1, 0) X(3, 0, 0, 1, 1) X(3, 0, 0, 1, 2)		\
	X(3, 0, 0, 1, 4) X(3, 0, 0, 1, 5) X(3, 0, 0, 1, 6) X(3, 0, 0, 1, 7) \
	X(3, 0, 0, 2, 0) X(3, 0, 0, 2, 1) X(3, 0, 0, 2, 2) X(3, 0, 0, 2, 3) \
	X(3, 0, 0, 2, 4) X(3, 0, 0, 2, 5) X(3, 0, 0, 2, 6) X(3, 0, 0, 2, 7) \
	X(3, 0, 0, 3, 0) X(3, 0, 0, 3, 1) X(3, 0, 0, 3, 2)		\
	X(3, 0, 0, 3, 4) X(3, 0, 0, 3, 5) X(3, 0, 0, 3, 6)		\
	X(3, 0, 0, 4, 0) X(3, 0, 0, 4, 1) X(3, 0, 0, 4, 4)		\
	X(3, 0, 0, 5, 0) X(3, 0, 0, 5, 1)				\
	X(3, 0, 0, 6, 0) X(3, 0, 0, 6, 1) X(3, 0, 0, 6, 2)		\
	X(3, 0, 0, 7, 0) X(3, 0, 0, 7, 1) X(3, 0, 0, 7, 2)		\
	X(3, 0, 1, 0, 0) X(3, 0, 1, 0, 2) X(3, 0, 1, 2, 0)		\
	X(3, 0, 2, 0, 2) X(3, 0, 4, 2, 2)				\
	X(3, 0, 12, 0, 0) X(3, 0, 12, 12, 5) X(3, 0, 13, 0, 4)		\
	X(3, 1, 0, 0, 0) X(3, 1, 0, 0, 1) X(3, 1, 0, 0, 4)		\
	X(3, 3, 0, 0, 1) X(3, 3, 0, 0, 7) X(3, 3, 14, 0, 0)		\
	X(3, 4, 12, 0, 0) X(3, 4, 13, 0, 2)

#define WRITABLE_REGS(X)						\
	X(3, 0, 1, 0, 0) X(3, 0, 1, 0, 2) X(3, 0, 1, 2, 0)		\
	X(3, 0, 2, 0, 2) X(3, 0, 4, 2, 3) X(3, 0, 12, 1, 1)		\
	X(3, 0, 12, 12, 5) X(3, 4, 12, 0, 0) X(3, 4, 13, 0, 2)

u64 __read_sysreg_by_encoding(u32 sys_id)
{
	u64 val;
	switch (sys_id) {
	READABLE_REGS(READ_CASE)
	}
	WARN(1, "read of unexpected system register %#x\n", sys_id);
	return 0;
}

void __write_sysreg_by_encoding(u32 sys_id, u64 val)
{
	switch (sys_id) {
	WRITABLE_REGS(WRITE_CASE)
	default:
		WARN(1, "write of unexpected system register %#x\n", sys_id);
		return;
	}
	__asm__ __volatile__("isb" : : : "memory");
}

unsigned int sve_get_vl()
{
	u64 vl;
	// RDVL x0, #1, encoded so that the kernel needs no SVE target flag.
	__asm__ __volatile__(".inst 0x04bf5020\n\tmov %0, x0" : "=r"(vl) : : "x0");
	return (unsigned int)vl;
}

} // namespace zorka
