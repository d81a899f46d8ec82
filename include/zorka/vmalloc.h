// Virtually contiguous kernel memory.
//
// The vmalloc range is carved into areas (`vmap_area`): the free ones sit in
// an address-ordered tree augmented with the largest free size below each
// node, so the lowest fitting address is found in O(log n); busy ones in a
// tree of their own; released ones wait in a purge tree until one TLB flush
// covers a whole batch. The vmalloc family backs an area with separate pages
// and maps them; vmap maps pages the caller has.
#pragma once

#include <zorka/gfp.h>
#include <zorka/list.h>
#include <zorka/llist.h>
#include <zorka/rbtree.h>
#include <zorka/types.h>
#include <zorka/workqueue.h>

namespace zorka {

struct page;

constexpr unsigned long VMALLOC_BASE = 0xffffffc008000000UL;
constexpr unsigned long VMALLOC_LIMIT = 0xfffffffdf0000000UL;
constexpr unsigned long VMALLOC_TOTAL = VMALLOC_LIMIT - VMALLOC_BASE;
constexpr unsigned long MODULE_AREA_BASE = VMALLOC_BASE - (128UL << 20);
static_assert(VMALLOC_TOTAL == 0x3de8000000UL);

// Flags of vm_struct::flags.
constexpr unsigned long VMAREA_IOREMAP = 0x1;
constexpr unsigned long VMAREA_ALLOC = 0x2;
constexpr unsigned long VMAREA_MAP = 0x4;
constexpr unsigned long VMAREA_USERMAP = 0x8;
constexpr unsigned long VMAREA_DMA_COHERENT = 0x10;
constexpr unsigned long VMAREA_UNINITIALIZED = 0x20;
constexpr unsigned long VMAREA_NO_GUARD = 0x40;
constexpr unsigned long VMAREA_FLUSH_RESET_PERMS = 0x100;
constexpr unsigned long VMAREA_MAP_PUT_PAGES = 0x200;
constexpr unsigned long VMAREA_NO_HUGE_MAP = 0x400;

// Normal kernel protection of vmalloc mappings.
constexpr u64 PAGE_KERNEL = 0x0068000000000703UL;

struct vm_struct {
	vm_struct *next;
	void *addr;
	unsigned long size;	// guard page included
	unsigned long flags;
	page **pages;
	unsigned int nr_pages;
	phys_addr_t phys_addr;
	const void *caller;
};

struct vmap_area {
	unsigned long va_start;
	unsigned long va_end;	// exclusive
	rb_node rb_node;
	list_head list;
	union {
		unsigned long subtree_max_size;	// while free
		vm_struct *vm;			// while busy
	};
};

// ---- areas ----
[[nodiscard]] vmap_area *alloc_vmap_area(unsigned long size, unsigned long align, unsigned long vstart,
					 unsigned long vend, int node, gfp_t gfp);
void free_vmap_area_noflush(vmap_area *va);
void free_unmap_vmap_area(vmap_area *va);
vmap_area *find_vmap_area(unsigned long addr);
vm_struct *find_vm_area(const void *addr);
vm_struct *remove_vm_area(const void *addr);
void free_vm_area(vm_struct *area);
vm_struct *__get_vm_area_node(unsigned long size, unsigned long align, unsigned long shift,
			      unsigned long flags, unsigned long start, unsigned long end, int node,
			      gfp_t gfp, const void *caller);
vm_struct *__get_vm_area_caller(unsigned long size, unsigned long flags, unsigned long start,
				unsigned long end, const void *caller);
vm_struct *get_vm_area(unsigned long size, unsigned long flags);
vm_struct *get_vm_area_caller(unsigned long size, unsigned long flags, const void *caller);
void vm_unmap_aliases();
void _vm_unmap_aliases(unsigned long start, unsigned long end, int flush);
// Frees every lazily released range at once; false when none was waiting.
bool try_purge_vmap_area_lazy();
vm_struct **pcpu_get_vm_areas(const unsigned long *offsets, const size_t *sizes, int nr_vms,
			      size_t align);
void pcpu_free_vm_areas(vm_struct **vms, int nr_vms);
void vm_area_add_early(vm_struct *vm);
void vm_area_register_early(vm_struct *vm, size_t align);
void vmalloc_init();
bool is_vmalloc_addr(const void *x);
// `addr` starts an area vmalloc handed out. The image (and its early kmalloc
// arena) lies inside the vmalloc range, so the address alone does not say.
bool is_vmalloc_allocation(const void *addr);
bool is_vmalloc_or_module_addr(const void *x);
// Pages a flush is put off for; depends on the online CPUs.
unsigned long lazy_purge_limit();
// Pages released but not yet flushed.
unsigned long vmap_lazy_nr();

// ---- vmalloc and vmap ----
[[nodiscard]] void *vmalloc(unsigned long size);
[[nodiscard]] void *vzalloc(unsigned long size);
[[nodiscard]] void *vmalloc_node(unsigned long size, int node);
[[nodiscard]] void *vzalloc_node(unsigned long size, int node);
[[nodiscard]] void *vmalloc_user(unsigned long size);
[[nodiscard]] void *vmalloc_32(unsigned long size);
[[nodiscard]] void *vmalloc_32_user(unsigned long size);
[[nodiscard]] void *vmalloc_no_huge(unsigned long size);
[[nodiscard]] void *__vmalloc(unsigned long size, gfp_t gfp);
[[nodiscard]] void *__vmalloc_node(unsigned long size, unsigned long align, gfp_t gfp, int node,
				   const void *caller);
[[nodiscard]] void *__vmalloc_node_range(unsigned long size, unsigned long align, unsigned long start,
					 unsigned long end, gfp_t gfp, u64 prot, unsigned long vm_flags,
					 int node, const void *caller);
void vfree(const void *addr);
void vfree_atomic(const void *addr);
void __vunmap(const void *addr, int deallocate_pages);
[[nodiscard]] void *vmap(page **pages, unsigned int count, unsigned long flags, u64 prot);
void vunmap(const void *addr);
unsigned long vmalloc_nr_pages();
bool vmalloc_dump_obj(void *object);

// ---- kernel page tables of the range ----
[[nodiscard]] int vmap_pages_range_noflush(unsigned long start, unsigned long end, u64 prot,
					   page **pages, unsigned int page_shift);
void vunmap_range_noflush(unsigned long start, unsigned long end);
void vunmap_range(unsigned long start, unsigned long end);
page *vmalloc_to_page(const void *addr);
unsigned long vmalloc_to_pfn(const void *addr);
// Flushes stale kernel translations of [start, end) on every CPU.
void vmalloc_flush_tlb_kernel_range(unsigned long start, unsigned long end);

} // namespace zorka
