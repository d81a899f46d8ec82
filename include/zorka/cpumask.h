// CPU masks: bitmaps of NR_CPUS bits (one word here).
//
// The plain searches are bounded by the mask width, NR_CPUS, and answer
// NR_CPUS for "none"; loops over set CPUs stop at nr_cpu_ids, the number of
// possible CPU ids found at boot.
#pragma once

#include <zorka/atomic.h>
#include <zorka/bitmap.h>
#include <zorka/config.h>
#include <zorka/smp.h>

namespace zorka {

struct cpumask {
	DECLARE_BITMAP(bits, NR_CPUS);
};
using cpumask_t = cpumask;
static_assert(sizeof(cpumask) == sizeof(unsigned long));

constexpr unsigned int nr_cpumask_bits = NR_CPUS;

extern unsigned int nr_cpu_ids;
extern cpumask __cpu_possible_mask;
extern cpumask __cpu_online_mask;
extern cpumask __cpu_present_mask;
extern cpumask __cpu_active_mask;
// CPUs on their way down (a hotplug walk with a lower target is running).
extern cpumask __cpu_dying_mask;
extern atomic_t __num_online_cpus;

#define cpu_possible_mask ((const ::zorka::cpumask *)&::zorka::__cpu_possible_mask)
#define cpu_online_mask ((const ::zorka::cpumask *)&::zorka::__cpu_online_mask)
#define cpu_present_mask ((const ::zorka::cpumask *)&::zorka::__cpu_present_mask)
#define cpu_active_mask ((const ::zorka::cpumask *)&::zorka::__cpu_active_mask)
#define cpu_dying_mask ((const ::zorka::cpumask *)&::zorka::__cpu_dying_mask)

#define cpumask_bits(maskp) ((maskp)->bits)

// Out of line (lib/cpumask.cpp).
unsigned int cpumask_next(int n, const cpumask *srcp);
unsigned int cpumask_next_and(int n, const cpumask *src1p, const cpumask *src2p);
unsigned int cpumask_any_but(const cpumask *mask, unsigned int cpu);
int cpumask_next_wrap(int n, const cpumask *mask, int start, bool wrap);
unsigned int cpumask_any_distribute(const cpumask *srcp);
unsigned int cpumask_any_and_distribute(const cpumask *src1p, const cpumask *src2p);
unsigned int cpumask_local_spread(unsigned int i, int node);

// The boot CPU and hotplug maintain these (kernel/cpu.cpp).
void set_cpu_possible(unsigned int cpu, bool possible);
void set_cpu_online(unsigned int cpu, bool online);
void set_cpu_present(unsigned int cpu, bool present);
void set_cpu_active(unsigned int cpu, bool active);
void boot_cpu_init();
void boot_cpu_hotplug_init();
void init_cpu_present(const cpumask *src);
void init_cpu_possible(const cpumask *src);
void init_cpu_online(const cpumask *src);

inline unsigned int num_online_cpus() { return (unsigned int)atomic_read(&__num_online_cpus); }
inline unsigned int num_possible_cpus() { return bitmap_weight(cpumask_bits(cpu_possible_mask), NR_CPUS); }
inline bool cpu_online(unsigned int cpu) { return test_bit(cpu, cpumask_bits(cpu_online_mask)); }
inline bool cpu_possible(unsigned int cpu) { return test_bit(cpu, cpumask_bits(cpu_possible_mask)); }
inline bool cpu_present(unsigned int cpu) { return test_bit(cpu, cpumask_bits(cpu_present_mask)); }
inline bool cpu_active(unsigned int cpu) { return test_bit(cpu, cpumask_bits(cpu_active_mask)); }
inline bool cpu_is_offline(unsigned int cpu) { return !cpu_online(cpu); }
inline bool cpu_dying(unsigned int cpu) { return test_bit(cpu, cpumask_bits(cpu_dying_mask)); }

inline unsigned int cpumask_first(const cpumask *srcp)
{
	return (unsigned int)find_first_bit(cpumask_bits(srcp), nr_cpumask_bits);
}
inline unsigned int cpumask_first_and(const cpumask *a, const cpumask *b)
{
	return (unsigned int)find_next_and_bit(cpumask_bits(a), cpumask_bits(b), nr_cpumask_bits, 0);
}
inline unsigned int cpumask_last(const cpumask *srcp)
{
	return (unsigned int)find_last_bit(cpumask_bits(srcp), nr_cpumask_bits);
}
inline void cpumask_set_cpu(unsigned int cpu, cpumask *dstp) { set_bit(cpu, cpumask_bits(dstp)); }
inline void cpumask_clear_cpu(unsigned int cpu, cpumask *dstp) { clear_bit(cpu, cpumask_bits(dstp)); }
inline void __cpumask_set_cpu(unsigned int cpu, cpumask *dstp) { __set_bit(cpu, cpumask_bits(dstp)); }
inline void __cpumask_clear_cpu(unsigned int cpu, cpumask *dstp) { __clear_bit(cpu, cpumask_bits(dstp)); }
inline bool cpumask_test_cpu(unsigned int cpu, const cpumask *srcp) { return test_bit(cpu, cpumask_bits(srcp)); }
inline bool cpumask_test_and_set_cpu(unsigned int cpu, cpumask *srcp) { return test_and_set_bit(cpu, cpumask_bits(srcp)); }
inline bool cpumask_test_and_clear_cpu(unsigned int cpu, cpumask *srcp) { return test_and_clear_bit(cpu, cpumask_bits(srcp)); }
inline void cpumask_clear(cpumask *dstp) { bitmap_zero(cpumask_bits(dstp), nr_cpumask_bits); }
inline void cpumask_setall(cpumask *dstp) { bitmap_fill(cpumask_bits(dstp), nr_cpumask_bits); }
inline void cpumask_copy(cpumask *dstp, const cpumask *srcp) { bitmap_copy(cpumask_bits(dstp), cpumask_bits(srcp), nr_cpumask_bits); }
inline bool cpumask_and(cpumask *dstp, const cpumask *a, const cpumask *b)
{
	return bitmap_and(cpumask_bits(dstp), cpumask_bits(a), cpumask_bits(b), nr_cpumask_bits);
}
inline void cpumask_or(cpumask *dstp, const cpumask *a, const cpumask *b)
{
	bitmap_or(cpumask_bits(dstp), cpumask_bits(a), cpumask_bits(b), nr_cpumask_bits);
}
inline bool cpumask_andnot(cpumask *dstp, const cpumask *a, const cpumask *b)
{
	return bitmap_andnot(cpumask_bits(dstp), cpumask_bits(a), cpumask_bits(b), nr_cpumask_bits);
}
inline bool cpumask_equal(const cpumask *a, const cpumask *b)
{
	return bitmap_equal(cpumask_bits(a), cpumask_bits(b), nr_cpumask_bits);
}
inline bool cpumask_subset(const cpumask *a, const cpumask *b)
{
	return bitmap_subset(cpumask_bits(a), cpumask_bits(b), nr_cpumask_bits);
}
inline bool cpumask_empty(const cpumask *srcp) { return bitmap_empty(cpumask_bits(srcp), nr_cpumask_bits); }
inline unsigned int cpumask_weight(const cpumask *srcp) { return bitmap_weight(cpumask_bits(srcp), nr_cpumask_bits); }

#define for_each_cpu(cpu, mask)							\
	for ((cpu) = -1; (cpu) = (int)::zorka::cpumask_next((cpu), (mask)),	\
	     (unsigned int)(cpu) < ::zorka::nr_cpu_ids;)
#define for_each_cpu_and(cpu, mask1, mask2)					\
	for ((cpu) = -1; (cpu) = (int)::zorka::cpumask_next_and((cpu), (mask1), (mask2)), \
	     (unsigned int)(cpu) < ::zorka::nr_cpu_ids;)
// Every set CPU once, starting at start and wrapping round.
#define for_each_cpu_wrap(cpu, mask, start)					\
	for ((cpu) = ::zorka::cpumask_next_wrap((start) - 1, (mask), (start), false); \
	     (unsigned int)(cpu) < ::zorka::nr_cpumask_bits;			\
	     (cpu) = ::zorka::cpumask_next_wrap((cpu), (mask), (start), true))
#define for_each_possible_cpu(cpu) for_each_cpu((cpu), cpu_possible_mask)
#define for_each_online_cpu(cpu) for_each_cpu((cpu), cpu_online_mask)

} // namespace zorka
