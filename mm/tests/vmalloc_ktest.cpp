// vmalloc on the running machine: areas of many sizes are distinct, backed
// by their own pages, end in an unmapped guard page, and give every page
// back when freed.
#include <zorka/gfp.h>
#include <zorka/ktest.h>
#include <zorka/mm.h>
#include <zorka/mmzone.h>
#include <zorka/sparse.h>
#include <zorka/string.h>
#include <zorka/vmalloc.h>
#include <zorka/vmstat.h>
#include <zorka/workqueue.h>

using namespace zorka;

namespace {

// True when reading addr faults; the fault is fixed up through the
// exception table.
bool read_faults(const void *addr)
{
	unsigned long v = 0;
	int faulted = 1;
	__asm__ __volatile__("1:	ldr %0, [%2]\n"
			     "	mov %w1, #0\n"
			     "2:\n"
			     "	.pushsection __ex_table, \"a\"\n"
			     "	.balign 4\n"
			     "	.long 1b - ., 2b - .\n"
			     "	.popsection\n"
			     : "+r"(v), "+r"(faulted)
			     : "r"(addr)
			     : "memory");
	return faulted;
}

unsigned long free_pages_now()
{
	drain_all_pages(nullptr);
	vmstat_refresh();
	return nr_free_pages();
}

constexpr int NR_LIVE = 24;

struct live_area {
	u64 *addr;
	unsigned long pages;
};

u64 stamp(int slot, unsigned long page) { return 0x5a5a000000000000UL | ((u64)slot << 32) | page; }

// One churn: random sizes from 1 page up to 600 pages (page arrays above
// 512 entries are themselves vmalloc'ed), stamped, checked, freed.
void churn(ktest *kt, u32 seed, int rounds)
{
	live_area live[NR_LIVE] = {};
	u32 state = seed;
	auto next = [&state]() { return state = state * 1103515245u + 12345u, state >> 8; };
	for (int r = 0; r < rounds; r++) {
		int slot = (int)(next() % NR_LIVE);
		live_area *a = &live[slot];
		if (a->addr) {
			for (unsigned long pg = 0; pg < a->pages; pg++)
				if (a->addr[pg * 512] != stamp(slot, pg)) {
					KT_FAIL("area %d page %lu overwritten", slot, pg);
					break;
				}
			vfree(a->addr);
			a->addr = nullptr;
			continue;
		}
		unsigned long pages = next() % 8 ? 1 + next() % 40 : 500 + next() % 100;
		a->addr = (u64 *)vmalloc(pages * 4096 - (next() % 4096));
		if (!a->addr) {
			KT_FAIL("vmalloc of %lu pages failed", pages);
			continue;
		}
		a->pages = pages;
		KT_EXPECT_TRUE(is_vmalloc_addr(a->addr));
		KT_EXPECT_EQ((unsigned long)a->addr & 4095, 0UL);
		for (unsigned long pg = 0; pg < pages; pg++)
			a->addr[pg * 512] = stamp(slot, pg);
		// No other live area, guard pages included, overlaps this one.
		unsigned long s = (unsigned long)a->addr, e = s + (pages + 1) * 4096;
		for (int o = 0; o < NR_LIVE; o++) {
			if (o == slot || !live[o].addr)
				continue;
			unsigned long os = (unsigned long)live[o].addr, oe = os + (live[o].pages + 1) * 4096;
			if (s < oe && os < e)
				KT_FAIL("areas %d and %d overlap", slot, o);
		}
	}
	for (int slot = 0; slot < NR_LIVE; slot++)
		vfree(live[slot].addr);
}

} // namespace

KTEST(vmalloc, churn_keeps_areas_apart_and_returns_every_page)
{
	// The first churn may build page tables that stay; the same churn from
	// the same (purged) state then lands on the same addresses, so the
	// second must give back exactly what it took.
	vm_unmap_aliases();
	churn(kt, 1234, 300);
	vm_unmap_aliases();
	unsigned long before = free_pages_now();
	unsigned long vm_pages = vmalloc_nr_pages();
	churn(kt, 1234, 300);
	vm_unmap_aliases();
	KT_EXPECT_EQ(vmalloc_nr_pages(), vm_pages);
	KT_EXPECT_EQ(free_pages_now(), before);
	KT_EXPECT_EQ(vmap_lazy_nr(), 0UL);
}

KTEST(vmalloc, pages_are_distinct_and_guard_page_faults)
{
	constexpr unsigned long N = 5;
	auto *a = (u8 *)vzalloc(N * 4096);
	auto *b = (u8 *)vzalloc(N * 4096);
	KT_EXPECT_TRUE(a && b);
	if (!a || !b)
		return;
	page *seen[2 * N];
	for (unsigned long i = 0; i < N; i++) {
		seen[i] = vmalloc_to_page(a + i * 4096);
		seen[N + i] = vmalloc_to_page(b + i * 4096);
		KT_EXPECT_EQ(a[i * 4096 + 100] | b[i * 4096 + 4095], 0);	// zeroed
		// The page seen through the linear map is the same memory.
		a[i * 4096 + 7] = (u8)(0x40 + i);
		KT_EXPECT_EQ(((u8 *)page_address(seen[i]))[7], (u8)(0x40 + i));
	}
	for (unsigned long i = 0; i < 2 * N; i++)
		for (unsigned long j = i + 1; j < 2 * N; j++)
			KT_EXPECT_TRUE(seen[i] != seen[j]);
	// The area spans N + 1 pages of address space; the last is unmapped.
	vm_struct *vm = find_vm_area(a);
	KT_EXPECT_TRUE(vm != nullptr);
	if (vm) {
		KT_EXPECT_EQ(vm->size, (N + 1) * 4096);
		KT_EXPECT_EQ(vm->nr_pages, (unsigned)N);
		KT_EXPECT_EQ(vm->flags & (VMAREA_ALLOC | VMAREA_UNINITIALIZED), VMAREA_ALLOC);
	}
	KT_EXPECT_TRUE(vmalloc_to_page(a + N * 4096) == nullptr);
	KT_EXPECT_FALSE(read_faults(a + (N - 1) * 4096));
	KT_EXPECT_TRUE(read_faults(a + N * 4096));
	vfree(a);
	// Freed: unmapped at once, even before the lazy flush.
	KT_EXPECT_TRUE(find_vm_area(a) == nullptr);
	KT_EXPECT_TRUE(vmalloc_to_page(a) == nullptr);
	vfree(b);
}

KTEST(vmalloc, vmap_maps_caller_pages_and_vunmap_leaves_them)
{
	page *pages[3];
	for (auto &p : pages)
		p = alloc_page(GFP_KERNEL | __GFP_ZERO);
	for (int i = 0; i < 3; i++)
		((u32 *)page_address(pages[i]))[1] = 0xc0de0000u + i;
	auto *v = (u32 *)vmap(pages, 3, VMAREA_MAP, PAGE_KERNEL);
	KT_EXPECT_TRUE(v != nullptr);
	if (v) {
		for (int i = 0; i < 3; i++) {
			KT_EXPECT_EQ(v[i * 1024 + 1], 0xc0de0000u + i);
			KT_EXPECT_TRUE(vmalloc_to_page(v + i * 1024) == pages[i]);
		}
		KT_EXPECT_EQ(find_vm_area(v)->flags & VMAREA_MAP, VMAREA_MAP);
		vunmap(v);
		KT_EXPECT_TRUE(find_vm_area(v) == nullptr);
	}
	for (auto *p : pages) {
		KT_EXPECT_EQ(page_ref_count(p), 1);
		__free_page(p);
	}
}

KTEST(vmalloc, bad_requests_and_frees)
{
	KT_EXPECT_TRUE(vmalloc((totalram_pages() + 1) * 4096) == nullptr);
	vfree(nullptr);
	void *a = vmalloc(3 * 4096);
	KT_EXPECT_TRUE(a != nullptr);
	// Unaligned and unknown addresses warn and free nothing.
	vfree((u8 *)a + 8);
	vfree((u8 *)a + 64 * 4096);
	KT_EXPECT_TRUE(find_vm_area(a) != nullptr);
	vfree(a);
}

KTEST(vmalloc, deferred_free_from_interrupt_context_runs_later)
{
	unsigned long before = vmalloc_nr_pages();
	void *a = vmalloc(2 * 4096);
	KT_EXPECT_EQ(vmalloc_nr_pages(), before + 2);
	vfree_atomic(a);
	// Once the work item has run.
	flush_scheduled_work();
	KT_EXPECT_TRUE(find_vm_area(a) == nullptr);
	KT_EXPECT_EQ(vmalloc_nr_pages(), before);
}
