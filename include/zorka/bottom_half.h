// Bottom-half (softirq) disabling: a count in the softirq field of the
// preemption count (<zorka/preempt.h>), 0x200 per level.
#pragma once

#include <zorka/preempt.h>

namespace zorka {

// Enables bottom halves again: drops `cnt` (0x200 for a plain enable) and
// runs pending softirqs when that leaves task context. `ip` serves tracing.
void __local_bh_enable_ip(unsigned long ip, unsigned int cnt);
// Drops one level without running pending softirqs.
void _local_bh_enable();

inline void __local_bh_disable_ip(unsigned long ip, unsigned int cnt)
{
	(void)ip;
	__preempt_count_add((int)cnt);
	barrier();
}

inline void local_bh_disable() { __local_bh_disable_ip(_THIS_IP_, SOFTIRQ_DISABLE_OFFSET); }

inline void local_bh_enable_ip(unsigned long ip) { __local_bh_enable_ip(ip, SOFTIRQ_DISABLE_OFFSET); }

inline void local_bh_enable() { __local_bh_enable_ip(_THIS_IP_, SOFTIRQ_DISABLE_OFFSET); }

} // namespace zorka
