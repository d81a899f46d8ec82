// The running CPU's number.
//
// First form until secondary CPUs come up: only the boot CPU, number 0, runs
// kernel code. Host tests run each thread as a CPU of its own choosing.
#pragma once

#include <zorka/config.h>

namespace zorka {

#ifdef ZORKA_HOST
inline thread_local unsigned int host_cpu_id = 0;
inline unsigned int raw_smp_processor_id() { return host_cpu_id; }
#else
inline unsigned int raw_smp_processor_id() { return 0; }
#endif

inline unsigned int smp_processor_id() { return raw_smp_processor_id(); }

} // namespace zorka
