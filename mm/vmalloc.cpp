// Vmap areas and the vmalloc family (see include/zorka/vmalloc.h).
//
// Lock order: vmap_purge_mutex -> vmap_free_lock; vmap_busy_lock,
// vmap_free_lock and vmap_purge_guard are otherwise never held together.
// The page-table side lives in vmalloc_pgtable.cpp.
#include <zorka/bitops.h>
#include <zorka/bug.h>
#include <zorka/cpumask.h>
#include <zorka/err.h>
#include <zorka/errno.h>
#include <zorka/mm.h>
#include <zorka/mutex.h>
#include <zorka/percpu-defs.h>
#include <zorka/preempt.h>
#include <zorka/printk.h>
#include <zorka/ratelimit.h>
#include <zorka/rbtree_augmented.h>
#include <zorka/slab.h>
#include <zorka/spinlock.h>
#include <zorka/sparse.h>
#include <zorka/string.h>
#include <zorka/vmalloc.h>

#include "internal.h"

namespace zorka {

namespace {

constexpr unsigned long PAGE = 4096;
constexpr unsigned long RECLAIM_GFP_MASK = 0xbeee0;
static_assert(RECLAIM_GFP_MASK == (__GFP_HIGH | __GFP_IO | __GFP_FS | __GFP_ATOMIC | __GFP_DIRECT_RECLAIM |
				   __GFP_KSWAPD_RECLAIM | __GFP_NOWARN | __GFP_RETRY_MAYFAIL | __GFP_NOFAIL |
				   __GFP_NORETRY | __GFP_MEMALLOC | __GFP_NOMEMALLOC));

constexpr unsigned long page_align(unsigned long x) { return (x + PAGE - 1) & ~(PAGE - 1); }
constexpr unsigned long round_up_to(unsigned long x, unsigned long a) { return (x + a - 1) & ~(a - 1); }
constexpr unsigned long round_down_to(unsigned long x, unsigned long a) { return x & ~(a - 1); }

// Sign-extends bit 55 so a tagged pointer compares as its untagged form.
inline unsigned long untagged_addr(const void *p)
{
	return (unsigned long)((long)((unsigned long)p << 8) >> 8);
}

constinit kmem_cache *vmap_area_cache;

constinit DEFINE_SPINLOCK(vmap_busy_lock);
constinit rb_root vmap_busy_tree = {};
list_head vmap_busy_list = LIST_HEAD_INIT(vmap_busy_list);

constinit DEFINE_SPINLOCK(vmap_free_lock);
constinit rb_root vmap_free_tree = {};
list_head vmap_free_list = LIST_HEAD_INIT(vmap_free_list);

constinit DEFINE_SPINLOCK(vmap_purge_guard);
constinit rb_root vmap_purge_tree = {};
list_head vmap_purge_list = LIST_HEAD_INIT(vmap_purge_list);

constinit DEFINE_MUTEX(vmap_purge_mutex);
constinit atomic_long_t vmap_lazy_pages = {};
DEFINE_PER_CPU(vmap_area *, vmap_split_spare);
constinit bool vmap_ready;
constinit vm_struct *early_vm_list;
constinit unsigned long early_vm_offset;
constinit atomic_long_t vmalloc_pages_total = {};

struct vfree_deferred {
	llist_head list;
	work_struct wq;
};
DEFINE_PER_CPU(vfree_deferred, vfree_deferred_lists);

inline vmap_area *va_of(rb_node *n) { return n ? container_of(n, vmap_area, rb_node) : nullptr; }
inline unsigned long va_size(const vmap_area *va) { return va->va_end - va->va_start; }
inline unsigned long subtree_max(rb_node *n) { return n ? va_of(n)->subtree_max_size : 0; }

struct free_tree_traits {
	static vmap_area *entry(rb_node *n) { return va_of(n); }
	static unsigned long &value(vmap_area *va) { return va->subtree_max_size; }
	static unsigned long compute(vmap_area *va)
	{
		unsigned long m = va_size(va);
		m = max(m, subtree_max(va->rb_node.rb_left));
		return max(m, subtree_max(va->rb_node.rb_right));
	}
};
using free_tree_augment = rb_augment_callbacks_for<free_tree_traits>;

vmap_area *va_alloc(gfp_t gfp)
{
	return (vmap_area *)kmem_cache_alloc(vmap_area_cache, gfp);
}

void va_free(vmap_area *va)
{
	kmem_cache_free(vmap_area_cache, va);
}

// Where a range would be linked: the parent and the link slot, or NULL
// (with a warning) when it overlaps a range of the tree.
rb_node **find_va_links(vmap_area *va, rb_root *root, rb_node **parent)
{
	rb_node **link;
	link = &root->rb_node;
	*parent = nullptr;
	while (*link) {
		vmap_area *tmp = va_of(*link);
		*parent = *link;
		if (va->va_start < tmp->va_end && va->va_end <= tmp->va_start)
			link = &(*link)->rb_left;
		else if (va->va_end > tmp->va_start && va->va_start >= tmp->va_end)
			link = &(*link)->rb_right;
		else
			goto overlap;
	}
	return link;
overlap:
	{
		vmap_area *tmp = va_of(*parent);
		WARN(1, "vmalloc bug: 0x%lx-0x%lx overlaps with 0x%lx-0x%lx\n", va->va_start, va->va_end,
		     tmp->va_start, tmp->va_end);
	}
	return nullptr;
}

// The list entry the new node goes after (its parent when it is a right
// child, the parent's predecessor when a left child).
list_head *get_va_next_sibling(rb_node *parent, rb_node **link)
{
	if (!parent)
		return nullptr;	// empty tree: the head itself
	return &parent->rb_right == link ? &va_of(parent)->list : va_of(parent)->list.prev;
}

void link_va(vmap_area *va, rb_root *root, rb_node *parent, rb_node **link, list_head *head, bool augment)
{
	list_head *after = get_va_next_sibling(parent, link);
	if (!after)
		after = head;
	rb_link_node(&va->rb_node, parent, link);
	if (augment) {
		va->subtree_max_size = 0;
		rb_insert_augmented(&va->rb_node, root, &free_tree_augment::callbacks);
	} else {
		rb_insert_color(&va->rb_node, root);
	}
	list_add(&va->list, after);
}

void unlink_va(vmap_area *va, rb_root *root, bool augment)
{
	if (WARN_ON(RB_EMPTY_NODE(&va->rb_node)))
		return;
	if (augment)
		rb_erase_augmented(&va->rb_node, root, &free_tree_augment::callbacks);
	else
		rb_erase(&va->rb_node, root);
	list_del_init(&va->list);
	RB_CLEAR_NODE(&va->rb_node);
}

void augment_tree_propagate_from(vmap_area *va)
{
	free_tree_augment::propagate(&va->rb_node, nullptr);
}

void insert_vmap_area(vmap_area *va, rb_root *root, list_head *head)
{
	rb_node *parent;
	rb_node **link = find_va_links(va, root, &parent);
	if (link)
		link_va(va, root, parent, link, head, false);
}

void insert_vmap_area_augment(vmap_area *va, rb_root *root, list_head *head)
{
	rb_node *parent;
	rb_node **link = find_va_links(va, root, &parent);
	if (!link)
		return;
	link_va(va, root, parent, link, head, true);
	augment_tree_propagate_from(va);
}

// Adds a range to the free or purge tree, merging it with its neighbours.
// Returns the record that now holds it, or NULL on an overlap.
vmap_area *merge_or_add_vmap_area(vmap_area *va, rb_root *root, list_head *head, bool augment)
{
	rb_node *parent;
	rb_node **link = find_va_links(va, root, &parent);
	if (!link)
		return nullptr;

	list_head *next = get_va_next_sibling(parent, link);
	if (!next)
		next = head;
	// `next` is the entry before the insertion point; the one after is next->next.
	bool merged = false;
	list_head *after = next->next;
	if (after != head) {
		vmap_area *sibling = list_entry(after, vmap_area, list);
		if (sibling->va_start == va->va_end) {
			sibling->va_start = va->va_start;
			va_free(va);
			va = sibling;
			merged = true;
		}
	}
	if (next != head) {
		vmap_area *sibling = list_entry(next, vmap_area, list);
		if (sibling->va_end == va->va_start) {
			if (merged)
				unlink_va(va, root, augment);
			sibling->va_end = va->va_end;
			va_free(va);
			va = sibling;
			merged = true;
		}
	}
	if (!merged)
		link_va(va, root, parent, link, head, augment);
	if (augment)
		augment_tree_propagate_from(va);
	return va;
}

bool is_within_this_va(vmap_area *va, unsigned long size, unsigned long align, unsigned long vstart)
{
	unsigned long nva_start = round_up_to(max(va->va_start, vstart), align);
	if (nva_start + size < nva_start)
		return false;
	return nva_start >= vstart && nva_start + size <= va->va_end;
}

vmap_area *find_vmap_lowest_match(unsigned long size, unsigned long align, unsigned long vstart)
{
	unsigned long length = size + align - 1;
	rb_node *node = vmap_free_tree.rb_node;
	while (node) {
		vmap_area *va = va_of(node);
		if (subtree_max(node->rb_left) >= length && vstart < va->va_start) {
			node = node->rb_left;
			continue;
		}
		if (is_within_this_va(va, size, align, vstart))
			return va;
		if (subtree_max(node->rb_right) >= length) {
			node = node->rb_right;
			continue;
		}
		// Climb back to the first ancestor with a right subtree that
		// can hold the request. The vstart test lets this happen once.
		while ((node = rb_parent(node))) {
			va = va_of(node);
			if (is_within_this_va(va, size, align, vstart))
				return va;
			if (subtree_max(node->rb_right) >= length && vstart <= va->va_start) {
				node = node->rb_right;
				break;
			}
		}
	}
	return nullptr;
}

enum fit_type { NOTHING_FIT, FL_FIT_TYPE, LE_FIT_TYPE, RE_FIT_TYPE, NE_FIT_TYPE };

fit_type classify_va_fit_type(vmap_area *va, unsigned long nva_start, unsigned long size)
{
	if (nva_start < va->va_start || nva_start + size > va->va_end)
		return NOTHING_FIT;
	if (va->va_start == nva_start)
		return va->va_end == nva_start + size ? FL_FIT_TYPE : LE_FIT_TYPE;
	if (va->va_end == nva_start + size)
		return RE_FIT_TYPE;
	return NE_FIT_TYPE;
}

// Cuts [nva_start, nva_start + size) out of a free range; -1 when no split
// record could be had.
int adjust_va_to_fit_type(vmap_area *va, unsigned long nva_start, unsigned long size, fit_type type)
	ZORKA_REQUIRES(vmap_free_lock)
{
	vmap_area *lva = nullptr;
	switch (type) {
	case FL_FIT_TYPE:
		unlink_va(va, &vmap_free_tree, true);
		va_free(va);
		return 0;
	case LE_FIT_TYPE:
		va->va_start += size;
		break;
	case RE_FIT_TYPE:
		va->va_end = nva_start;
		break;
	case NE_FIT_TYPE:
		lva = this_cpu_read(vmap_split_spare);
		if (lva) {
			this_cpu_write(vmap_split_spare, (vmap_area *)nullptr);
		} else {
			lva = va_alloc(GFP_NOWAIT);
			if (!lva)
				return -1;
		}
		lva->va_start = va->va_start;
		lva->va_end = nva_start;
		va->va_start = nva_start + size;
		break;
	default:
		return -1;
	}
	augment_tree_propagate_from(va);
	if (lva)
		insert_vmap_area_augment(lva, &vmap_free_tree, &vmap_free_list);
	return 0;
}

// The lowest fitting start, or vend on failure.
unsigned long __alloc_vmap_area(unsigned long size, unsigned long align, unsigned long vstart,
				unsigned long vend) ZORKA_REQUIRES(vmap_free_lock)
{
	vmap_area *va = find_vmap_lowest_match(size, align, vstart);
	if (!va)
		return vend;
	unsigned long nva_start = round_up_to(max(va->va_start, vstart), align);
	if (nva_start + size > vend)
		return vend;
	fit_type type = classify_va_fit_type(va, nva_start, size);
	if (WARN_ON_ONCE(type == NOTHING_FIT))
		return vend;
	if (adjust_va_to_fit_type(va, nva_start, size, type))
		return vend;
	return nva_start;
}

void preload_this_cpu_lock(gfp_t gfp) ZORKA_ACQUIRE(vmap_free_lock)
{
	preempt_disable();
	bool empty = !this_cpu_read(vmap_split_spare);
	preempt_enable();
	vmap_area *va = nullptr;
	if (empty)
		va = va_alloc(gfp);
	spin_lock(&vmap_free_lock);
	if (va) {
		if (!this_cpu_read(vmap_split_spare))
			this_cpu_write(vmap_split_spare, va);
		else
			va_free(va);
	}
}

constinit DEFINE_RATELIMIT_STATE(vmap_fail_rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);

// Empties the purge tree into the free tree after one flush covering it
// and [start, end). False when nothing was waiting.
bool __purge_vmap_area_lazy(unsigned long start, unsigned long end) ZORKA_REQUIRES(vmap_purge_mutex)
{
	LIST_HEAD(local);
	spin_lock(&vmap_purge_guard);
	vmap_purge_tree = RB_ROOT;
	list_replace_init(&vmap_purge_list, &local);
	spin_unlock(&vmap_purge_guard);
	if (list_empty(&local))
		return false;

	start = min(start, list_first_entry(&local, vmap_area, list)->va_start);
	end = max(end, list_last_entry(&local, vmap_area, list)->va_end);
	vmalloc_flush_tlb_kernel_range(start, end);

	unsigned long limit = lazy_purge_limit();
	spin_lock(&vmap_free_lock);
	list_head *pos, *n;
	list_for_each_safe(pos, n, &local) {
		vmap_area *va = list_entry(pos, vmap_area, list);
		unsigned long nr = va_size(va) / PAGE;
		list_del_init(&va->list);
		RB_CLEAR_NODE(&va->rb_node);
		merge_or_add_vmap_area(va, &vmap_free_tree, &vmap_free_list, true);
		atomic_long_sub((long)nr, &vmap_lazy_pages);
		// Nothing preempts yet; this is where the lock would be yielded.
		(void)limit;
	}
	spin_unlock(&vmap_free_lock);
	return true;
}

void purge_vmap_area_lazy()
{
	mutex_lock(&vmap_purge_mutex);
	__purge_vmap_area_lazy(~0UL, 0);
	mutex_unlock(&vmap_purge_mutex);
}

} // namespace

namespace {

// The subtree's largest free size; *ok cleared on a stale augmentation.
unsigned long verify_subtree(rb_node *n, bool *ok)
{
	if (!n)
		return 0;
	unsigned long l = verify_subtree(n->rb_left, ok), r = verify_subtree(n->rb_right, ok);
	vmap_area *va = va_of(n);
	unsigned long m = max(va_size(va), max(l, r));
	if (m != va->subtree_max_size)
		*ok = false;
	return m;
}

} // namespace

bool vmap_free_tree_verify(unsigned long *largest)
{
	bool ok = true;
	spin_lock(&vmap_free_lock);
	*largest = verify_subtree(vmap_free_tree.rb_node, &ok);
	// The list is in address order, ranges never touch (they would have
	// merged), and the tree holds the same records in the same order.
	rb_node *n = rb_first(&vmap_free_tree);
	unsigned long prev_end = 0;
	bool first = true;
	list_head *pos;
	list_for_each(pos, &vmap_free_list) {
		vmap_area *va = list_entry(pos, vmap_area, list);
		if (va->va_start >= va->va_end || (!first && va->va_start <= prev_end) || n != &va->rb_node)
			ok = false;
		prev_end = va->va_end;
		first = false;
		n = n ? rb_next(n) : nullptr;
	}
	if (n)
		ok = false;
	spin_unlock(&vmap_free_lock);
	return ok;
}

unsigned long lazy_purge_limit()
{
	unsigned int cpus = num_online_cpus();
	return (unsigned long)fls(cpus) * (32UL << 20) / PAGE;
}

unsigned long vmap_lazy_nr()
{
	return (unsigned long)atomic_long_read(&vmap_lazy_pages);
}

bool try_purge_vmap_area_lazy()
{
	if (!mutex_trylock(&vmap_purge_mutex))
		return false;
	bool done = __purge_vmap_area_lazy(~0UL, 0);
	mutex_unlock(&vmap_purge_mutex);
	return done;
}

vmap_area *alloc_vmap_area(unsigned long size, unsigned long align, unsigned long vstart, unsigned long vend,
			   int node, gfp_t gfp)
{
	(void)node;
	BUG_ON(!size);
	BUG_ON(size & (PAGE - 1));
	BUG_ON(!align || (align & (align - 1)));
	if (unlikely(!vmap_ready))
		return (vmap_area *)ERR_PTR(-EBUSY);

	gfp &= RECLAIM_GFP_MASK;
	vmap_area *va = va_alloc(gfp);
	if (unlikely(!va))
		return (vmap_area *)ERR_PTR(-ENOMEM);

	bool purged = false;
	unsigned long addr;
retry:
	preload_this_cpu_lock(gfp);
	addr = __alloc_vmap_area(size, align, vstart, vend);
	spin_unlock(&vmap_free_lock);
	if (unlikely(addr == vend)) {
		if (!purged) {
			purge_vmap_area_lazy();
			purged = true;
			goto retry;
		}
		// No purge notifiers are registered in this system.
		if (!(gfp & __GFP_NOWARN) && __ratelimit(&vmap_fail_rs))
			pr_warn("vmap allocation for size %lu failed: use vmalloc=<size> to increase size\n", size);
		va_free(va);
		return (vmap_area *)ERR_PTR(-EBUSY);
	}

	va->va_start = addr;
	va->va_end = addr + size;
	va->vm = nullptr;
	spin_lock(&vmap_busy_lock);
	insert_vmap_area(va, &vmap_busy_tree, &vmap_busy_list);
	spin_unlock(&vmap_busy_lock);

	BUG_ON(va->va_start & (align - 1));
	BUG_ON(va->va_start < vstart);
	BUG_ON(va->va_end > vend);
	return va;
}

void free_vmap_area_noflush(vmap_area *va)
{
	spin_lock(&vmap_busy_lock);
	unlink_va(va, &vmap_busy_tree, false);
	spin_unlock(&vmap_busy_lock);

	unsigned long nr_lazy = (unsigned long)atomic_long_add_return((long)(va_size(va) / PAGE), &vmap_lazy_pages);

	spin_lock(&vmap_purge_guard);
	merge_or_add_vmap_area(va, &vmap_purge_tree, &vmap_purge_list, false);
	spin_unlock(&vmap_purge_guard);

	if (unlikely(nr_lazy > lazy_purge_limit()))
		try_purge_vmap_area_lazy();
}

void free_unmap_vmap_area(vmap_area *va)
{
	vunmap_range_noflush(va->va_start, va->va_end);
	free_vmap_area_noflush(va);
}

namespace {

vmap_area *__find_vmap_area(unsigned long addr) ZORKA_REQUIRES(vmap_busy_lock)
{
	rb_node *n = vmap_busy_tree.rb_node;
	while (n) {
		vmap_area *va = va_of(n);
		if (addr < va->va_start)
			n = n->rb_left;
		else if (addr >= va->va_end)
			n = n->rb_right;
		else
			return va;
	}
	return nullptr;
}

} // namespace

vmap_area *find_vmap_area(unsigned long addr)
{
	addr = untagged_addr((const void *)addr);
	spin_lock(&vmap_busy_lock);
	vmap_area *va = __find_vmap_area(addr);
	spin_unlock(&vmap_busy_lock);
	return va;
}

vm_struct *find_vm_area(const void *addr)
{
	vmap_area *va = find_vmap_area((unsigned long)addr);
	return va ? va->vm : nullptr;
}

vm_struct *remove_vm_area(const void *addr)
{
	unsigned long a = untagged_addr(addr);
	spin_lock(&vmap_busy_lock);
	vmap_area *va = __find_vmap_area(a);
	vm_struct *vm = nullptr;
	if (va && va->vm) {
		vm = va->vm;
		va->vm = nullptr;
	}
	spin_unlock(&vmap_busy_lock);
	if (!vm)
		return nullptr;
	free_unmap_vmap_area(va);
	return vm;
}

void free_vm_area(vm_struct *area)
{
	vm_struct *ret = remove_vm_area(area->addr);
	BUG_ON(ret != area);
	kfree(area);
}

vm_struct *__get_vm_area_node(unsigned long size, unsigned long align, unsigned long shift, unsigned long flags,
			      unsigned long start, unsigned long end, int node, gfp_t gfp, const void *caller)
{
	(void)shift;
	BUG_ON(in_interrupt());
	size = page_align(size);
	if (unlikely(!size))
		return nullptr;
	if (flags & VMAREA_IOREMAP) {
		unsigned int shift_ = (unsigned int)fls_long(size - 1);
		shift_ = shift_ < 12 ? 12 : shift_ > 30 ? 30 : shift_;
		align = 1UL << shift_;
	}
	auto *area = (vm_struct *)kzalloc(sizeof(vm_struct), gfp & RECLAIM_GFP_MASK);
	if (unlikely(!area))
		return nullptr;
	if (!(flags & VMAREA_NO_GUARD))
		size += PAGE;
	vmap_area *va = alloc_vmap_area(size, align, start, end, node, gfp);
	if (IS_ERR(va)) {
		kfree(area);
		return nullptr;
	}
	spin_lock(&vmap_busy_lock);
	area->flags = flags;
	area->addr = (void *)va->va_start;
	area->size = va_size(va);
	area->caller = caller;
	va->vm = area;
	spin_unlock(&vmap_busy_lock);
	return area;
}

vm_struct *__get_vm_area_caller(unsigned long size, unsigned long flags, unsigned long start, unsigned long end,
				const void *caller)
{
	return __get_vm_area_node(size, 1, 12, flags, start, end, -1, GFP_KERNEL, caller);
}

vm_struct *get_vm_area(unsigned long size, unsigned long flags)
{
	return __get_vm_area_node(size, 1, 12, flags, VMALLOC_BASE, VMALLOC_LIMIT, -1, GFP_KERNEL,
				  __builtin_return_address(0));
}

vm_struct *get_vm_area_caller(unsigned long size, unsigned long flags, const void *caller)
{
	return __get_vm_area_node(size, 1, 12, flags, VMALLOC_BASE, VMALLOC_LIMIT, -1, GFP_KERNEL, caller);
}

void _vm_unmap_aliases(unsigned long start, unsigned long end, int flush)
{
	if (unlikely(!vmap_ready))
		return;
	// Small mappings come from no per-CPU blocks here: only the purge tree
	// holds stale translations.
	mutex_lock(&vmap_purge_mutex);
	if (!__purge_vmap_area_lazy(start, end) && flush)
		vmalloc_flush_tlb_kernel_range(start, end);
	mutex_unlock(&vmap_purge_mutex);
}

void vm_unmap_aliases()
{
	_vm_unmap_aliases(~0UL, 0, 0);
}

// ---- per-CPU chunk areas ----

namespace {

// The free range holding addr, else the highest one starting at or below it.
vmap_area *find_vmap_area_exceed_addr_lock(unsigned long addr) ZORKA_REQUIRES(vmap_free_lock)
{
	vmap_area *best = nullptr;
	rb_node *n = vmap_free_tree.rb_node;
	while (n) {
		vmap_area *va = va_of(n);
		if (va->va_start <= addr && addr <= va->va_end)
			return va;
		if (va->va_start <= addr) {
			best = va;
			n = n->rb_right;
		} else {
			n = n->rb_left;
		}
	}
	return best;
}

// The highest aligned end at or below vmalloc_end that a free range from
// *va downwards can hold; *va becomes that range. 0: none.
unsigned long pvm_determine_end_from_reverse(vmap_area **va, unsigned long align, unsigned long vmalloc_end)
	ZORKA_REQUIRES(vmap_free_lock)
{
	if (!*va)
		return 0;
	for (list_head *pos = &(*va)->list; pos != &vmap_free_list; pos = pos->prev) {
		vmap_area *v = list_entry(pos, vmap_area, list);
		unsigned long addr = min(round_down_to(v->va_end, align), vmalloc_end);
		if (v->va_start < addr) {
			*va = v;
			return addr;
		}
	}
	*va = nullptr;
	return 0;
}

} // namespace

vm_struct **pcpu_get_vm_areas(const unsigned long *offsets, const size_t *sizes, int nr_vms, size_t align)
{
	const unsigned long vmalloc_start = round_up_to(VMALLOC_BASE, align);
	const unsigned long vmalloc_end = round_down_to(VMALLOC_LIMIT, align);
	int last_area = 0;

	BUG_ON((align & (PAGE - 1)) || (align & (align - 1)));
	for (int i = 0; i < nr_vms; i++) {
		unsigned long start = offsets[i], end = offsets[i] + sizes[i];
		BUG_ON((offsets[i] & (align - 1)) || (sizes[i] & (align - 1)));
		if (start > offsets[last_area])
			last_area = i;
		for (int j = i + 1; j < nr_vms; j++) {
			unsigned long s2 = offsets[j], e2 = offsets[j] + sizes[j];
			BUG_ON(s2 < end && start < e2);
		}
	}
	unsigned long last_end = offsets[last_area] + sizes[last_area];
	if (unlikely(!vmap_ready))
		return nullptr;
	if (vmalloc_end - vmalloc_start < last_end) {
		WARN_ON(true);
		return nullptr;
	}

	auto **vms = (vm_struct **)kcalloc(nr_vms, sizeof(vm_struct *), GFP_KERNEL);
	auto **vas = (vmap_area **)kcalloc(nr_vms, sizeof(vmap_area *), GFP_KERNEL);
	if (!vas || !vms)
		goto err_free2;
	for (int i = 0; i < nr_vms; i++) {
		vas[i] = (vmap_area *)kmem_cache_zalloc(vmap_area_cache, GFP_KERNEL);
		vms[i] = (vm_struct *)kzalloc(sizeof(vm_struct), GFP_KERNEL);
		if (!vas[i] || !vms[i])
			goto err_free;
	}
	{
		bool purged = false;
	retry:
		spin_lock(&vmap_free_lock);
		int area = last_area, term_area = last_area;
		vmap_area *va = find_vmap_area_exceed_addr_lock(vmalloc_end);
		unsigned long base = pvm_determine_end_from_reverse(&va, align, vmalloc_end) -
				     (offsets[area] + sizes[area]);
		for (;;) {
			if (base + last_end < vmalloc_start + last_end || !va)
				goto overflow;
			unsigned long start = offsets[area], end = start + sizes[area];
			if (base + end > va->va_end) {
				base = pvm_determine_end_from_reverse(&va, align, vmalloc_end) - end;
				term_area = area;
				continue;
			}
			if (base + start < va->va_start) {
				rb_node *prev = rb_prev(&va->rb_node);
				va = va_of(prev);
				base = pvm_determine_end_from_reverse(&va, align, vmalloc_end) - end;
				term_area = area;
				continue;
			}
			area = (area + nr_vms - 1) % nr_vms;
			if (area == term_area)
				break;
			start = offsets[area];
			end = start + sizes[area];
			va = find_vmap_area_exceed_addr_lock(base + end);
		}

		for (area = 0; area < nr_vms; area++) {
			unsigned long start = base + offsets[area];
			unsigned long size = sizes[area];
			va = find_vmap_area_exceed_addr_lock(start);
			if (WARN_ON_ONCE(!va))
				goto recovery;
			fit_type type = classify_va_fit_type(va, start, size);
			if (WARN_ON_ONCE(type == NOTHING_FIT))
				goto recovery;
			if (adjust_va_to_fit_type(va, start, size, type))
				goto recovery;
			vas[area]->va_start = start;
			vas[area]->va_end = start + size;
		}
		spin_unlock(&vmap_free_lock);

		spin_lock(&vmap_busy_lock);
		for (area = 0; area < nr_vms; area++) {
			insert_vmap_area(vas[area], &vmap_busy_tree, &vmap_busy_list);
			vms[area]->flags = VMAREA_ALLOC;
			vms[area]->addr = (void *)vas[area]->va_start;
			vms[area]->size = va_size(vas[area]);
			vms[area]->caller = (const void *)&pcpu_get_vm_areas;
			vas[area]->vm = vms[area];
		}
		spin_unlock(&vmap_busy_lock);
		kfree(vas);
		return vms;

	recovery:
		// Give the ranges already cut back to the free tree.
		while (area--) {
			if (vas[area]->va_end) {
				merge_or_add_vmap_area(vas[area], &vmap_free_tree, &vmap_free_list, true);
				vas[area] = nullptr;
			}
		}
	overflow:
		spin_unlock(&vmap_free_lock);
		if (!purged) {
			purge_vmap_area_lazy();
			purged = true;
			for (area = 0; area < nr_vms; area++) {
				if (vas[area])
					continue;
				vas[area] = (vmap_area *)kmem_cache_zalloc(vmap_area_cache, GFP_KERNEL);
				if (!vas[area])
					goto err_free;
			}
			goto retry;
		}
	}
err_free:
	for (int i = 0; i < nr_vms; i++) {
		if (vas && vas[i])
			va_free(vas[i]);
		if (vms)
			kfree(vms[i]);
	}
err_free2:
	kfree(vas);
	kfree(vms);
	return nullptr;
}

void pcpu_free_vm_areas(vm_struct **vms, int nr_vms)
{
	for (int i = 0; i < nr_vms; i++)
		free_vm_area(vms[i]);
	kfree(vms);
}

// ---- boot ----

void vm_area_add_early(vm_struct *vm)
{
	BUG_ON(vmap_ready);
	vm_struct **p;
	for (p = &early_vm_list; *p; p = &(*p)->next) {
		vm_struct *tmp = *p;
		if (tmp->addr >= vm->addr) {
			BUG_ON((char *)tmp->addr < (char *)vm->addr + vm->size);
			break;
		}
		BUG_ON((char *)tmp->addr + tmp->size > (char *)vm->addr);
	}
	vm->next = *p;
	*p = vm;
}

void vm_area_register_early(vm_struct *vm, size_t align)
{
	unsigned long addr = round_up_to(VMALLOC_BASE + early_vm_offset, align);
	early_vm_offset = page_align(addr + vm->size) - VMALLOC_BASE;
	vm->addr = (void *)addr;
	vm_area_add_early(vm);
}

namespace {

void free_work(work_struct *w)
{
	vfree_deferred *p = container_of(w, vfree_deferred, wq);
	llist_node *t = llist_del_all(&p->list);
	while (t) {
		llist_node *next = llist_next(t);
		__vunmap(t, 1);
		t = next;
	}
}

void add_free_range(unsigned long start, unsigned long end)
{
	if (start >= end)
		return;
	vmap_area *free = (vmap_area *)kmem_cache_zalloc(vmap_area_cache, GFP_NOWAIT);
	if (WARN_ON_ONCE(!free))
		return;
	free->va_start = start;
	free->va_end = end;
	insert_vmap_area_augment(free, &vmap_free_tree, &vmap_free_list);
}

} // namespace

void vmalloc_init()
{
	vmap_area_cache = kmem_cache_create("vmap_area", sizeof(vmap_area), alignof(vmap_area), SLAB_PANIC, nullptr);
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		vfree_deferred *p = per_cpu_ptr(&vfree_deferred_lists, cpu);
		init_llist_head(&p->list);
		INIT_WORK(&p->wq, free_work);
	}
	for (vm_struct *tmp = early_vm_list; tmp; tmp = tmp->next) {
		vmap_area *va = (vmap_area *)kmem_cache_zalloc(vmap_area_cache, GFP_NOWAIT);
		if (WARN_ON_ONCE(!va))
			continue;
		va->va_start = (unsigned long)tmp->addr;
		va->va_end = va->va_start + tmp->size;
		va->vm = tmp;
		insert_vmap_area(va, &vmap_busy_tree, &vmap_busy_list);
	}
	// The free space is everything else but address 0.
	unsigned long vmap_start = 1;
	list_head *pos;
	list_for_each(pos, &vmap_busy_list) {
		vmap_area *busy = list_entry(pos, vmap_area, list);
		add_free_range(vmap_start, busy->va_start);
		vmap_start = busy->va_end;
	}
	add_free_range(vmap_start, ~0UL);
	vmap_ready = true;
}

bool is_vmalloc_addr(const void *x)
{
	unsigned long a = untagged_addr(x);
	return a >= VMALLOC_BASE && a < VMALLOC_LIMIT;
}

bool is_vmalloc_allocation(const void *addr)
{
	if (!is_vmalloc_addr(addr))
		return false;
	vm_struct *area = find_vm_area(addr);
	return area && (area->flags & VMAREA_ALLOC) && area->addr == addr;
}

bool is_vmalloc_or_module_addr(const void *x)
{
	unsigned long a = untagged_addr(x);
	return a >= MODULE_AREA_BASE && a < VMALLOC_LIMIT;
}

// ---- vmalloc, vmap ----

unsigned long vmalloc_nr_pages()
{
	return (unsigned long)atomic_long_read(&vmalloc_pages_total);
}

namespace {

void __vfree_deferred(const void *addr)
{
	vfree_deferred *p = raw_cpu_ptr(&vfree_deferred_lists);
	if (llist_add((llist_node *)addr, &p->list))
		schedule_work(&p->wq);
}

void *__vmalloc_area_node(vm_struct *area, gfp_t gfp, u64 prot, int node)
{
	unsigned long size = area->size - ((area->flags & VMAREA_NO_GUARD) ? 0 : PAGE);
	unsigned int nr_small_pages = (unsigned int)(size / PAGE);
	gfp_t nested_gfp = (gfp & RECLAIM_GFP_MASK) | __GFP_ZERO;
	gfp_t page_gfp = gfp | __GFP_NOWARN;
	if (!(gfp & (GFP_DMA | GFP_DMA32)))
		page_gfp |= __GFP_HIGHMEM;
	unsigned long array_size = (unsigned long)nr_small_pages * sizeof(page *);

	if (array_size > PAGE)
		area->pages = (page **)__vmalloc_node(array_size, 1, nested_gfp, node, area->caller);
	else
		area->pages = (page **)kmalloc(array_size, nested_gfp);
	if (!area->pages) {
		warn_alloc(gfp, nullptr, "vmalloc error: size %lu, failed to allocated page array size %lu",
			   (unsigned long)nr_small_pages * PAGE, array_size);
		free_vm_area(area);
		return nullptr;
	}

	// One node: the bulk path and the one-by-one path hand out the same
	// pages, so pages come one at a time.
	unsigned int got = 0;
	while (got < nr_small_pages) {
		page *p = alloc_pages(page_gfp, 0);
		if (!p)
			break;
		area->pages[got++] = p;
	}
	area->nr_pages = got;
	atomic_long_add(got, &vmalloc_pages_total);

	if (got != nr_small_pages) {
		warn_alloc(gfp, nullptr, "vmalloc error: size %lu, page order %u, failed to allocate pages",
			   (unsigned long)got * PAGE, 0u);
		goto fail;
	}
	if (vmap_pages_range_noflush((unsigned long)area->addr, (unsigned long)area->addr + size, prot,
				     area->pages, 12) < 0) {
		warn_alloc(gfp, nullptr, "vmalloc error: size %lu, failed to map pages",
			   (unsigned long)area->nr_pages * PAGE);
		goto fail;
	}
	return area->addr;
fail:
	if (in_interrupt())
		__vfree_deferred(area->addr);
	else
		__vunmap(area->addr, 1);
	return nullptr;
}

} // namespace

void *__vmalloc_node_range(unsigned long size, unsigned long align, unsigned long start, unsigned long end,
			   gfp_t gfp, u64 prot, unsigned long vm_flags, int node, const void *caller)
{
	unsigned long real_size = size;
	size = page_align(size);
	if (WARN_ON_ONCE(!size))
		return nullptr;
	if (size / PAGE > totalram_pages()) {
		warn_alloc(gfp, nullptr, "vmalloc error: size %lu, exceeds total pages", real_size);
		return nullptr;
	}
	vm_struct *area = __get_vm_area_node(real_size, align, 12, VMAREA_ALLOC | VMAREA_UNINITIALIZED | vm_flags,
					     start, end, node, gfp, caller);
	if (!area) {
		warn_alloc(gfp, nullptr, "vmalloc error: size %lu, vm_struct allocation failed", real_size);
		return nullptr;
	}
	void *addr = __vmalloc_area_node(area, gfp, prot, node);
	if (!addr)
		return nullptr;
	// Pages come zeroed when init-on-alloc is on or __GFP_ZERO was asked
	// (the page allocator does it); no tag-based checker runs here.
	__atomic_thread_fence(__ATOMIC_RELEASE);
	area->flags &= ~VMAREA_UNINITIALIZED;
	return area->addr;
}

void *__vmalloc_node(unsigned long size, unsigned long align, gfp_t gfp, int node, const void *caller)
{
	return __vmalloc_node_range(size, align, VMALLOC_BASE, VMALLOC_LIMIT, gfp, PAGE_KERNEL, 0, node, caller);
}

void *__vmalloc(unsigned long size, gfp_t gfp)
{
	return __vmalloc_node(size, 1, gfp, -1, __builtin_return_address(0));
}

void *vmalloc(unsigned long size)
{
	return __vmalloc_node(size, 1, GFP_KERNEL, -1, __builtin_return_address(0));
}

void *vzalloc(unsigned long size)
{
	return __vmalloc_node(size, 1, GFP_KERNEL | __GFP_ZERO, -1, __builtin_return_address(0));
}

void *vmalloc_node(unsigned long size, int node)
{
	return __vmalloc_node(size, 1, GFP_KERNEL, node, __builtin_return_address(0));
}

void *vzalloc_node(unsigned long size, int node)
{
	return __vmalloc_node(size, 1, GFP_KERNEL | __GFP_ZERO, node, __builtin_return_address(0));
}

void *vmalloc_user(unsigned long size)
{
	return __vmalloc_node_range(size, PAGE, VMALLOC_BASE, VMALLOC_LIMIT, GFP_KERNEL | __GFP_ZERO, PAGE_KERNEL,
				    VMAREA_USERMAP, -1, __builtin_return_address(0));
}

void *vmalloc_32(unsigned long size)
{
	return __vmalloc_node(size, 1, GFP_KERNEL | GFP_DMA32, -1, __builtin_return_address(0));
}

void *vmalloc_32_user(unsigned long size)
{
	return __vmalloc_node_range(size, PAGE, VMALLOC_BASE, VMALLOC_LIMIT, GFP_KERNEL | GFP_DMA32 | __GFP_ZERO,
				    PAGE_KERNEL, VMAREA_USERMAP, -1, __builtin_return_address(0));
}

void *vmalloc_no_huge(unsigned long size)
{
	return __vmalloc_node_range(size, 1, VMALLOC_BASE, VMALLOC_LIMIT, GFP_KERNEL, PAGE_KERNEL,
				    VMAREA_NO_HUGE_MAP, -1, __builtin_return_address(0));
}

void __vunmap(const void *addr, int deallocate_pages)
{
	if (!addr)
		return;
	if (WARN((unsigned long)addr & (PAGE - 1), "Trying to vfree() bad address (%p)\n", addr))
		return;
	vm_struct *area = find_vm_area(addr);
	if (unlikely(!area)) {
		WARN(1, KERN_ERR "Trying to vfree() nonexistent vm area (%p)\n", addr);
		return;
	}
	remove_vm_area(addr);
	if (area->flags & VMAREA_FLUSH_RESET_PERMS)
		_vm_unmap_aliases(~0UL, 0, 0);	// the linear map is never split page by page here
	if (deallocate_pages) {
		for (unsigned int i = 0; i < area->nr_pages; i++) {
			page *p = area->pages[i];
			BUG_ON(!p);
			__free_pages(p, 0);
		}
		atomic_long_sub(area->nr_pages, &vmalloc_pages_total);
		if (is_vmalloc_allocation(area->pages))
			vfree(area->pages);
		else
			kfree(area->pages);
	}
	kfree(area);
}

void vfree(const void *addr)
{
	BUG_ON(preempt_count() & NMI_MASK);
	if (!addr)
		return;
	if (in_interrupt())
		__vfree_deferred(addr);
	else
		__vunmap(addr, 1);
}

void vfree_atomic(const void *addr)
{
	BUG_ON(preempt_count() & NMI_MASK);
	if (!addr)
		return;
	__vfree_deferred(addr);
}

void *vmap(page **pages, unsigned int count, unsigned long flags, u64 prot)
{
	if (count > totalram_pages())
		return nullptr;
	unsigned long size = (unsigned long)count << 12;
	vm_struct *area = get_vm_area_caller(size, flags, __builtin_return_address(0));
	if (!area)
		return nullptr;
	unsigned long addr = (unsigned long)area->addr;
	// Mapped pages never execute.
	prot |= 1UL << 53;
	if (vmap_pages_range_noflush(addr, addr + size, prot, pages, 12) < 0) {
		vunmap(area->addr);
		return nullptr;
	}
	if (flags & VMAREA_MAP_PUT_PAGES) {
		area->pages = pages;
		area->nr_pages = count;
	}
	return area->addr;
}

void vunmap(const void *addr)
{
	BUG_ON(in_interrupt());
	if (addr)
		__vunmap(addr, 0);
}

bool vmalloc_dump_obj(void *object)
{
	void *objp = (void *)page_align((unsigned long)object);
	vm_struct *vm = find_vm_area(objp);
	if (!vm)
		return false;
	pr_cont(" %u-page vmalloc region starting at %#lx allocated at %pS\n", vm->nr_pages,
		(unsigned long)vm->addr, vm->caller);
	return true;
}

} // namespace zorka
