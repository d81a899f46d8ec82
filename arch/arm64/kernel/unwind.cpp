// One step of the frame-record walk, with the progress rules that stop a
// corrupted chain: records are only read after a bounds check against a
// known stack, never from a stack the walk has left, and always upwards
// within one stack.
#include <asm/stacktrace.h>
#include <zorka/compiler.h>
#include <zorka/errno.h>

namespace zorka {

namespace {

constexpr unsigned long RECORD_SIZE = 16;

bool on_stack(unsigned long fp, const stack_info &s)
{
	// The whole record must lie inside, without wrapping.
	return s.size && fp >= s.low && fp + RECORD_SIZE > fp && fp + RECORD_SIZE <= s.low + s.size;
}

} // namespace

void start_backtrace(stackframe *frame, unsigned long fp, unsigned long pc)
{
	frame->fp = fp;
	frame->pc = pc;
	frame->stacks_done[0] = 0;
	frame->prev_fp = 0;
	frame->prev_type = STACK_TYPE_UNKNOWN;
}

stack_type unwind_find_stack(const unwind_stacks *stacks, unsigned long fp)
{
	// The task's stack first, then the IRQ and overflow stacks.
	for (int t = STACK_TYPE_TASK; t < __NR_STACK_TYPES; t++)
		if (on_stack(fp, stacks->stacks[t]))
			return (stack_type)t;
	return STACK_TYPE_UNKNOWN;
}

unsigned long unwind_strip_pac(unsigned long pc)
{
	// Kernel addresses: the bits above the 39-bit VA follow bit 55.
	constexpr unsigned long va_mask = (1UL << 39) - 1;
	return (pc & (1UL << 55)) ? pc | ~va_mask : pc & va_mask;
}

int unwind_frame_on(const unwind_stacks *stacks, stackframe *frame)
{
	unsigned long fp = frame->fp;

	if (fp == stacks->final_fp)
		return -ENOENT;
	// Tasks without a top frame (the boot task) end their chain with 0.
	if (!fp)
		return -ENOENT;
	if (fp & 7)
		return -EINVAL;
	stack_type type = unwind_find_stack(stacks, fp);
	if (type == STACK_TYPE_UNKNOWN)
		return -EINVAL;
	if (frame->stacks_done[0] & (1UL << type))
		return -EINVAL;
	if (type == frame->prev_type) {
		if (fp <= frame->prev_fp)
			return -EINVAL;
	} else {
		frame->stacks_done[0] |= 1UL << frame->prev_type;
	}
	frame->prev_fp = fp;
	frame->prev_type = type;
	frame->fp = READ_ONCE(*(const unsigned long *)fp);
	frame->pc = unwind_strip_pac(READ_ONCE(*(const unsigned long *)(fp + 8)));
	return 0;
}

} // namespace zorka
