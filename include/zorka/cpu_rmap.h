// CPU reverse map: for every CPU, the nearest of a set of objects
// (typically a multi-queue device's interrupt queues), kept up to date
// from interrupt affinity changes (lib/cpu_rmap.cpp).
#pragma once

#include <zorka/cpumask.h>
#include <zorka/gfp.h>
#include <zorka/interrupt.h>
#include <zorka/kref.h>

namespace zorka {

constexpr u16 CPU_RMAP_DIST_INF = 0xffff;

struct cpu_rmap_near {
	u16 index;
	u16 dist;
};

struct cpu_rmap {
	struct kref refcount;
	u16 size, used;
	void **obj;
	cpu_rmap_near near[]; // one per possible CPU id
};

[[nodiscard]] cpu_rmap *alloc_cpu_rmap(unsigned int size, gfp_t flags);
// 1 when this put freed the map.
int cpu_rmap_put(cpu_rmap *rmap);
int cpu_rmap_add(cpu_rmap *rmap, void *obj);
int cpu_rmap_update(cpu_rmap *rmap, u16 index, const cpumask *affinity);

// Glue between one interrupt's affinity notifier and a map.
struct irq_glue {
	irq_affinity_notify notify;
	cpu_rmap *rmap;
	u16 index;
};

int irq_cpu_rmap_add(cpu_rmap *rmap, int irq);
void free_irq_cpu_rmap(cpu_rmap *rmap);
void irq_cpu_rmap_notify(irq_affinity_notify *notify, const cpumask_t *mask);
void irq_cpu_rmap_release(struct kref *ref);

} // namespace zorka
