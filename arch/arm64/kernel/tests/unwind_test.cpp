// The frame-record walk over synthetic stacks: records are built in host
// buffers laid out as a task stack, an IRQ stack and an overflow stack.
#include <gtest/gtest.h>

#include "host_test.h"

#include <asm/stacktrace.h>
#include <zorka/errno.h>

#include <vector>

using namespace zorka;

namespace {

constexpr unsigned long PC = 0xffffffc008010000UL;

struct walk_result {
	std::vector<unsigned long> pcs; // every PC the walk reached, the start included
	int end;                         // the step result that ended it
};

class unwind : public ::testing::Test {
protected:
	alignas(16) unsigned char task[16384];
	alignas(16) unsigned char irq[16384];
	alignas(16) unsigned char ovf[4096];
	unwind_stacks stacks{};

	void SetUp() override
	{
		stacks.stacks[STACK_TYPE_TASK] = { base(task), sizeof(task) };
		stacks.stacks[STACK_TYPE_IRQ] = { base(irq), sizeof(irq) };
		stacks.stacks[STACK_TYPE_OVERFLOW] = { base(ovf), sizeof(ovf) };
		// The top frame's record, as the EL0 entry leaves it.
		stacks.final_fp = base(task) + sizeof(task) - 336 + 304;
		rec(stacks.final_fp, 0, 0);
	}

	static unsigned long base(unsigned char *s) { return (unsigned long)s; }

	// A frame record {next fp, return address} at fp.
	static unsigned long rec(unsigned long fp, unsigned long next, unsigned long pc)
	{
		((unsigned long *)fp)[0] = next;
		((unsigned long *)fp)[1] = pc;
		return fp;
	}

	walk_result walk(unsigned long fp)
	{
		stackframe f;
		walk_result r;
		start_backtrace(&f, fp, PC);
		r.pcs.push_back(f.pc);
		while (!(r.end = unwind_frame_on(&stacks, &f)))
			r.pcs.push_back(f.pc);
		return r;
	}
};

using pcs = std::vector<unsigned long>;

TEST_F(unwind, chain_up_the_task_stack_ends_at_the_final_record)
{
	unsigned long top = stacks.final_fp;
	unsigned long a = rec(base(task) + 0x3000, top, PC + 3);
	unsigned long b = rec(base(task) + 0x2000, a, PC + 2);
	unsigned long c = rec(base(task) + 0x100, b, PC + 1);

	walk_result r = walk(c);
	EXPECT_EQ(r.pcs, (pcs{ PC, PC + 1, PC + 2, PC + 3 }));
	EXPECT_EQ(r.end, -ENOENT);
}

TEST_F(unwind, chain_ending_in_zero_ends_without_error)
{
	unsigned long a = rec(base(task) + 0x200, 0, PC + 2);
	unsigned long b = rec(base(task) + 0x100, a, PC + 1);
	walk_result r = walk(b);
	EXPECT_EQ(r.pcs, (pcs{ PC, PC + 1, PC + 2 }));
	EXPECT_EQ(r.end, -ENOENT);
}

// Each chain is corrupted at its second record: the first step succeeds,
// the second is refused, and no record past the bad one is read.
TEST_F(unwind, corrupted_chains_stop_with_einval)
{
	const unsigned long t = base(task);
	struct {
		const char *what;
		unsigned long bad_next;
	} cases[] = {
		{ "loop onto itself", t + 0x200 },
		{ "back down the stack", t + 0x100 },
		{ "misaligned", t + 0x304 },
		{ "below every stack", t - 0x1000 },
		{ "record straddles the top of the task stack", t + sizeof(task) - 8 },
		{ "address wraps", ~0UL & ~7UL },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		rec(t + 0x200, c.bad_next, PC + 2);
		unsigned long first = rec(t + 0x100, t + 0x200, PC + 1);
		walk_result r = walk(first);
		// The bad pointer was read from the record at 0x200 and refused.
		EXPECT_EQ(r.pcs, (pcs{ PC, PC + 1, PC + 2 }));
		EXPECT_EQ(r.end, -EINVAL);
	}
}

TEST_F(unwind, misaligned_or_foreign_start_is_refused_at_once)
{
	EXPECT_EQ(walk(base(task) + 0x101).end, -EINVAL);
	EXPECT_EQ(walk(base(task) + 0x101).pcs.size(), 1u);
	static unsigned long elsewhere[2];
	EXPECT_EQ(walk((unsigned long)elsewhere).end, -EINVAL);
}

TEST_F(unwind, irq_stack_continues_on_the_task_stack_and_never_returns)
{
	unsigned long t1 = rec(base(task) + 0x2000, stacks.final_fp, PC + 4);
	unsigned long t0 = rec(base(task) + 0x1000, t1, PC + 3);
	unsigned long i1 = rec(base(irq) + 0x3f00, t0, PC + 2);
	unsigned long i0 = rec(base(irq) + 0x3e00, i1, PC + 1);
	walk_result r = walk(i0);
	EXPECT_EQ(r.pcs, (pcs{ PC, PC + 1, PC + 2, PC + 3, PC + 4 }));
	EXPECT_EQ(r.end, -ENOENT);

	// A task-stack record leading back up to the IRQ stack, even higher
	// than anything walked there, is refused.
	rec(t0, base(irq) + 0x3ff0, PC + 3);
	rec(base(irq) + 0x3ff0, stacks.final_fp, PC + 9);
	r = walk(i0);
	EXPECT_EQ(r.pcs, (pcs{ PC, PC + 1, PC + 2, PC + 3 }));
	EXPECT_EQ(r.end, -EINVAL);
}

TEST_F(unwind, overflow_stack_continues_on_the_task_stack)
{
	unsigned long t0 = rec(base(task) + 0x3f00, stacks.final_fp, PC + 2);
	unsigned long o0 = rec(base(ovf) + 0xf00, t0, PC + 1);
	walk_result r = walk(o0);
	EXPECT_EQ(r.pcs, (pcs{ PC, PC + 1, PC + 2 }));
	EXPECT_EQ(r.end, -ENOENT);

	// Overflow, then task, then back onto the overflow stack: refused.
	rec(t0, base(ovf) + 0xff0, PC + 2);
	r = walk(o0);
	EXPECT_EQ(r.end, -EINVAL);
}

TEST_F(unwind, irq_stack_unusable_when_not_the_current_task_in_atomic_context)
{
	// A walk of another task, or of a preemptible current task, has only
	// the task stack.
	stacks.stacks[STACK_TYPE_IRQ] = {};
	stacks.stacks[STACK_TYPE_OVERFLOW] = {};
	unsigned long i0 = rec(base(irq) + 0x100, stacks.final_fp, PC + 1);
	unsigned long t0 = rec(base(task) + 0x100, i0, PC + 1);
	walk_result r = walk(t0);
	EXPECT_EQ(r.pcs, (pcs{ PC, PC + 1 }));
	EXPECT_EQ(r.end, -EINVAL);
}

TEST_F(unwind, same_stack_record_at_a_lower_address_after_a_crossing_is_fine)
{
	// Progress is checked within one stack: the first record on the task
	// stack may lie below the last IRQ-stack record's address.
	unsigned long t0 = rec(base(task) + 0x10, stacks.final_fp, PC + 2);
	unsigned long i0 = rec(base(irq) + 0x3ff0, t0, PC + 1);
	walk_result r = walk(i0);
	EXPECT_EQ(r.pcs, (pcs{ PC, PC + 1, PC + 2 }));
	EXPECT_EQ(r.end, -ENOENT);
}

TEST(unwind_pac, return_addresses_lose_their_authentication_code)
{
	// Bit 55 set: a kernel address whose code sits in bits 54..39.
	EXPECT_EQ(unwind_strip_pac(0xff93ffc008012344UL), 0xffffffc008012344UL);
	// Bit 55 clear: everything above the VA goes.
	EXPECT_EQ(unwind_strip_pac(0x0012ffc008012344UL), 0x0000004008012344UL);
	EXPECT_EQ(unwind_strip_pac(0xffffffc008012344UL), 0xffffffc008012344UL);
}

} // namespace
