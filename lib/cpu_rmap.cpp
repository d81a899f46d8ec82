// CPU reverse map.
#include <zorka/bug.h>
#include <zorka/cpu_rmap.h>
#include <zorka/errno.h>
#include <zorka/kernel.h>
#include <zorka/slab.h>
#include <zorka/topology.h>

namespace zorka {

cpu_rmap *alloc_cpu_rmap(unsigned int size, gfp_t flags)
{
	if (size > 0xffff)
		return nullptr;

	// Header and near[] for every possible CPU id, then the object array.
	size_t obj_offset = sizeof(cpu_rmap) + nr_cpu_ids * sizeof(cpu_rmap_near);
	obj_offset = (obj_offset + 7) & ~(size_t)7;
	auto *rmap = (cpu_rmap *)kzalloc(obj_offset + size * sizeof(void *), flags);
	if (!rmap)
		return nullptr;

	kref_initialise(&rmap->refcount);
	rmap->obj = (void **)((char *)rmap + obj_offset);
	rmap->size = (u16)size;
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		rmap->near[cpu].index = (u16)(size ? cpu % size : 0);
		rmap->near[cpu].dist = CPU_RMAP_DIST_INF;
	}
	return rmap;
}

namespace {

void cpu_rmap_release(struct kref *ref)
{
	kfree(container_of(ref, cpu_rmap, refcount));
}

void cpu_rmap_get(cpu_rmap *rmap)
{
	kref_get(&rmap->refcount);
}

// Takes the nearest object of a neighbour in mask at distance dist, if
// that is closer than what cpu has.
bool cpu_rmap_copy_neigh(cpu_rmap *rmap, unsigned int cpu, const cpumask *mask, u16 dist)
{
	int neigh;

	for_each_cpu(neigh, mask) {
		if (rmap->near[cpu].dist > dist && rmap->near[neigh].dist <= dist) {
			rmap->near[cpu].index = rmap->near[neigh].index;
			rmap->near[cpu].dist = dist;
			return true;
		}
	}
	return false;
}

} // namespace

int cpu_rmap_put(cpu_rmap *rmap)
{
	return kref_put(&rmap->refcount, cpu_rmap_release);
}

int cpu_rmap_add(cpu_rmap *rmap, void *obj)
{
	u16 index;

	BUG_ON(rmap->used >= rmap->size);
	index = rmap->used++;
	rmap->obj[index] = obj;
	return index;
}

int cpu_rmap_update(cpu_rmap *rmap, u16 index, const cpumask *affinity)
{
	auto *update_mask = (cpumask *)kzalloc(sizeof(cpumask), GFP_KERNEL);
	int cpu;

	if (!update_mask)
		return -ENOMEM;

	// Forget the CPUs this object was nearest to; they are searched again.
	for_each_online_cpu(cpu) {
		if (rmap->near[cpu].index == index) {
			rmap->near[cpu].dist = CPU_RMAP_DIST_INF;
			cpumask_set_cpu(cpu, update_mask);
		}
	}

	for_each_cpu(cpu, affinity) {
		rmap->near[cpu].index = index;
		rmap->near[cpu].dist = 0;
		cpumask_or(update_mask, update_mask, cpumask_of_node(cpu_to_node(cpu)));
	}

	for_each_cpu(cpu, update_mask) {
		if (cpu_rmap_copy_neigh(rmap, cpu, topology_sibling_cpumask(cpu), 1))
			continue;
		if (cpu_rmap_copy_neigh(rmap, cpu, topology_core_cpumask(cpu), 2))
			continue;
		if (cpu_rmap_copy_neigh(rmap, cpu, cpumask_of_node(cpu_to_node(cpu)), 3))
			continue;
	}

	kfree(update_mask);
	return 0;
}

void irq_cpu_rmap_notify(irq_affinity_notify *notify, const cpumask_t *mask)
{
	auto *glue = container_of(notify, irq_glue, notify);
	// The notifier has no way to report a failure.
	(void)cpu_rmap_update(glue->rmap, glue->index, mask);
}

void irq_cpu_rmap_release(struct kref *ref)
{
	auto *glue = container_of(ref, irq_glue, notify.kref);

	cpu_rmap_put(glue->rmap);
	kfree(glue);
}

int irq_cpu_rmap_add(cpu_rmap *rmap, int irq)
{
	auto *glue = (irq_glue *)kzalloc(sizeof(irq_glue), GFP_KERNEL);
	int rc;

	if (!glue)
		return -ENOMEM;
	glue->notify.notify = irq_cpu_rmap_notify;
	glue->notify.release = irq_cpu_rmap_release;
	glue->rmap = rmap;
	cpu_rmap_get(rmap);
	glue->index = (u16)cpu_rmap_add(rmap, glue);
	rc = irq_set_affinity_notifier((unsigned int)irq, &glue->notify);
	if (rc) {
		// The slot must not keep the freed glue, or freeing the map
		// would unregister through it. A slot added last is given back.
		rmap->obj[glue->index] = nullptr;
		if (glue->index == rmap->used - 1)
			rmap->used--;
		cpu_rmap_put(glue->rmap);
		kfree(glue);
	}
	return rc;
}

void free_irq_cpu_rmap(cpu_rmap *rmap)
{
	if (!rmap)
		return;

	for (u16 index = 0; index < rmap->used; index++) {
		auto *glue = (irq_glue *)rmap->obj[index];
		if (glue)
			(void)irq_set_affinity_notifier(glue->notify.irq, nullptr);
	}
	cpu_rmap_put(rmap);
}

} // namespace zorka
