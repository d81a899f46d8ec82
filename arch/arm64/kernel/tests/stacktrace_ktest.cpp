// Walks of the running kernel's own stack: return_address at each level,
// and arch_stack_walk from the caller's frame.
#include <asm/stacktrace.h>
#include <zorka/ktest.h>

using namespace zorka;

namespace {

void *ret_level[3];

[[gnu::noinline]] void inner()
{
	for (unsigned i = 0; i < 3; i++)
		ret_level[i] = return_address(i);
	__asm__ __volatile__("" ::: "memory");
}

// The address middle() returns to, taken in middle() itself.
void *into_outer;

[[gnu::noinline]] void middle()
{
	inner();
	__asm__ __volatile__("" ::: "memory");
	into_outer = __builtin_return_address(0);
}

[[gnu::noinline]] void outer()
{
	middle();
	__asm__ __volatile__("" ::: "memory");
}

bool far_level_seen;

[[gnu::noinline]] void deep_probe()
{
	far_level_seen = return_address(10000) != nullptr;
	__asm__ __volatile__("" ::: "memory");
}

struct walk_log {
	unsigned long pcs[64];
	unsigned n;
};

bool log_pc(void *cookie, unsigned long pc)
{
	auto *w = (walk_log *)cookie;
	if (w->n == 64)
		return false;
	w->pcs[w->n++] = pc;
	return true;
}

} // namespace

KTEST(stacktrace, return_address_levels)
{
	outer();
	// Level 0: into middle(), right after its call of inner(); level 1: into
	// outer(), which middle() saw as its own return address.
	unsigned long l0 = (unsigned long)ret_level[0];
	KT_EXPECT_TRUE(l0 > (unsigned long)&middle && l0 < (unsigned long)&middle + 64);
	KT_EXPECT_EQ(ret_level[1], into_outer);
	KT_EXPECT_TRUE(ret_level[2] != nullptr);
}

KTEST(stacktrace, return_address_past_the_outermost_frame_is_null)
{
	deep_probe();
	KT_EXPECT_FALSE(far_level_seen);
}

KTEST(stacktrace, stack_walk_starts_at_the_caller_and_ends)
{
	walk_log w = {};
	arch_stack_walk(log_pc, &w, nullptr, nullptr);
	// The first entry is where arch_stack_walk returns: in this function.
	unsigned long here = (unsigned long)__builtin_return_address(0);
	KT_EXPECT_TRUE(w.n >= 2 && w.n < 64);
	unsigned long self = (unsigned long)&stacktrace__stack_walk_starts_at_the_caller_and_ends;
	KT_EXPECT_TRUE(w.pcs[0] > self && w.pcs[0] < self + 512);
	KT_EXPECT_EQ(w.pcs[1], here);
}
