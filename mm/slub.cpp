// The slab allocator: per-CPU slabs served by a lock-free fast path, node
// partial lists, slab construction and release, and the debugging checks.
//
// A CPU's record (kmem_cache_cpu) is changed lock-free by the fast paths
// with a 16-byte compare-and-swap of (freelist, tid), and otherwise only by
// its own CPU with interrupts off. A slab's (freelist, counters) pair is
// changed by a 16-byte compare-and-swap, or under the slab's bit lock for
// caches whose checks must see a stable slab. Lock order: cache_list_mutex,
// list_lock, the CPU record (interrupts off), the slab bit lock.
#include <asm/alternative.h>
#include <asm/irqflags.h>
#include <asm/processor.h>
#include <zorka/bitops.h>
#include <zorka/bug.h>
#include <zorka/cacheinfo.h>
#include <zorka/cpu.h>
#include <zorka/cpuhotplug.h>
#include <zorka/cpumask.h>
#include <zorka/errno.h>
#include <zorka/hexdump.h>
#include <zorka/init.h>
#include <zorka/jiffies.h>
#include <zorka/kstrtox.h>
#include <zorka/mm.h>
#include <zorka/panic.h>
#include <zorka/percpu.h>
#include <zorka/preempt.h>
#include <zorka/printk.h>
#include <zorka/random.h>
#include <zorka/ratelimit.h>
#include <zorka/rcupdate.h>
#include <zorka/sched.h>
#include <zorka/smp.h>
#include <zorka/sprintf.h>
#include <zorka/string.h>
#include <zorka/workqueue.h>

#include "slab.h"

namespace zorka {

extern bool init_on_alloc, init_on_free;
extern unsigned int slab_cache_line;

// The slab pair sits 16-byte aligned inside every page descriptor.
static_assert(__builtin_offsetof(page, freelist) == 32 && __builtin_offsetof(page, counters) == 40);
static_assert(sizeof(page) == 64);


namespace {

using u128 = unsigned __int128;

// The pair at p (16-byte aligned) from (o1, o2) to (n1, n2). At the
// ARMv8.0 baseline an exclusive-pair loop, which boot patches into CASPAL
// where the CPUs have the large-system atomics; on the host cmpxchg16b.
inline bool cmpxchg_pair(void *p, unsigned long o1, unsigned long o2, unsigned long n1, unsigned long n2)
{
#ifdef ZORKA_HOST
	u128 old = (u128)o2 << 64 | o1;
	u128 nw = (u128)n2 << 64 | n1;
	return __atomic_compare_exchange_n((u128 *)p, &old, nw, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
#else
	// CASP wants even register pairs: the values seen go to x6/x7, the new
	// pair is x2/x3. Both sequences leave 0 in x6 on success.
	register unsigned long x0 __asm__("x0") = o1;
	register unsigned long x1 __asm__("x1") = o2;
	register unsigned long x2 __asm__("x2") = n1;
	register unsigned long x3 __asm__("x3") = n2;
	register void *x4 __asm__("x4") = p;
	register unsigned long x6 __asm__("x6");
	register unsigned long x7 __asm__("x7");
	__asm__ __volatile__(
		".arch_extension lse\n"
		ALTERNATIVE("1:	ldaxp	x6, x7, [x4]\n\t"
			    "eor	x6, x6, x0\n\t"
			    "eor	x7, x7, x1\n\t"
			    "orr	x6, x6, x7\n\t"
			    "cbnz	x6, 2f\n\t"
			    "stlxp	w7, x2, x3, [x4]\n\t"
			    "cbnz	w7, 1b",
			    "mov	x6, x0\n\t"
			    "mov	x7, x1\n\t"
			    "caspal	x6, x7, x2, x3, [x4]\n\t"
			    "eor	x6, x6, x0\n\t"
			    "eor	x7, x7, x1\n\t"
			    "orr	x6, x6, x7\n\t"
			    "nop",
			    ARM64_HAS_LSE_ATOMICS)
		"\n2:"
		: "=&r"(x6), "=&r"(x7)
		: "r"(x0), "r"(x1), "r"(x2), "r"(x3), "r"(x4)
		: "memory");
	return x6 == 0;
#endif
}

constexpr unsigned int TRACK_ADDRS = 16;
struct track {
	unsigned long addr;
	unsigned long addrs[TRACK_ADDRS];
	int cpu;
	int pid;
	unsigned long when;
};
static_assert(sizeof(track) == 152);
enum track_item { TRACK_ALLOC = 0, TRACK_FREE = 1 };

constexpr unsigned TAINT_BAD_PAGE = 5;
constexpr u8 SLUB_RED_INACTIVE = 0xbb;
constexpr u8 SLUB_RED_ACTIVE = 0xcc;
constexpr u8 POISON_INUSE = 0x5a;
constexpr u8 POISON_FREE = 0x6b;
constexpr u8 POISON_END = 0xa5;

enum deactivate_mode { DEACTIVATE_TO_HEAD, DEACTIVATE_TO_TAIL };

inline unsigned long next_tid(unsigned long tid) { return tid + TID_STEP; }

inline kmem_cache_node *get_node(const kmem_cache *s) { return s->node[0]; }

inline bool PageSlab(const page *p) { return p->flags & (1UL << PG_slab); }
inline void __SetPageSlab(page *p) { p->flags |= 1UL << PG_slab; }
inline void __ClearPageSlab(page *p) { p->flags &= ~(1UL << PG_slab); }
inline page *virt_to_head_page(const void *x) { return compound_head(virt_to_page(x)); }

inline unsigned long counters_of(const page *p) { return __atomic_load_n(&p->counters, __ATOMIC_RELAXED); }
inline void *freelist_of(const page *p) { return __atomic_load_n(&p->freelist, __ATOMIC_RELAXED); }

inline void *get_freepointer(const kmem_cache *s, void *object)
{
	unsigned long where = (unsigned long)object + s->offset;
	return freelist_ptr(s, *(void **)where, where);
}

// The fast path may read a free pointer of an object that another CPU
// has just taken: the value is then discarded by the failed swap.
inline void *get_freepointer_safe(const kmem_cache *s, void *object)
{
	unsigned long where = (unsigned long)object + s->offset;
	return freelist_ptr(s, __atomic_load_n((void **)where, __ATOMIC_RELAXED), where);
}

inline void set_freepointer(const kmem_cache *s, void *object, void *fp)
{
	unsigned long where = (unsigned long)object + s->offset;
	// An object pointing at itself was freed twice in a row.
	BUG_ON(object == fp);
	*(void **)where = freelist_ptr(s, fp, where);
}

inline unsigned int slab_objects(const page *p)
{
	slab_counters c{counters_of(p)};
	return c.objects;
}

inline void *fixup_red_left(const kmem_cache *s, void *p)
{
	if (kmem_cache_debug_flags(s, SLAB_RED_ZONE))
		p = (u8 *)p + s->red_left_pad;
	return p;
}

void slab_lock(page *p)
{
	while (test_and_set_bit_lock(PG_locked, &p->flags))
		cpu_relax();
}
void slab_unlock(page *p) { clear_bit_unlock(PG_locked, &p->flags); }

// The slab's (freelist, counters) from old to new; false when either
// changed meanwhile.
bool cmpxchg_double_slab(const kmem_cache *s, page *p, void *freelist_old, unsigned long counters_old,
			 void *freelist_new, unsigned long counters_new)
{
	if (s->flags & SLAB_CMPXCHG_DOUBLE) {
		if (cmpxchg_pair(&p->freelist, (unsigned long)freelist_old, counters_old,
				 (unsigned long)freelist_new, counters_new))
			return true;
	} else {
		unsigned long flags;
		local_irq_save(flags);
		slab_lock(p);
		if (p->freelist == freelist_old && p->counters == counters_old) {
			p->freelist = freelist_new;
			p->counters = counters_new;
			slab_unlock(p);
			local_irq_restore(flags);
			return true;
		}
		slab_unlock(p);
		local_irq_restore(flags);
	}
	cpu_relax();
	return false;
}

// Node lists (list_lock held).
void __add_partial(kmem_cache_node *n, page *p, int tail)
{
	n->nr_partial++;
	if (tail == DEACTIVATE_TO_TAIL)
		list_add_tail(&p->slab_list, &n->partial);
	else
		list_add(&p->slab_list, &n->partial);
}
void add_partial(kmem_cache_node *n, page *p, int tail) { __add_partial(n, p, tail); }
void remove_partial(kmem_cache_node *n, page *p)
{
	list_del(&p->slab_list);
	n->nr_partial--;
}
void add_full(const kmem_cache *s, kmem_cache_node *n, page *p)
{
	if (!(s->flags & SLAB_STORE_USER))
		return;
	list_add(&p->slab_list, &n->full);
}
void remove_full(const kmem_cache *s, kmem_cache_node *, page *p)
{
	if (!(s->flags & SLAB_STORE_USER))
		return;
	list_del(&p->slab_list);
}

void inc_slabs_node(kmem_cache *s, int objects)
{
	kmem_cache_node *n = get_node(s);
	if (n) {
		atomic_long_inc(&n->nr_slabs);
		atomic_long_add(objects, &n->total_objects);
	}
}
void dec_slabs_node(kmem_cache *s, int objects)
{
	kmem_cache_node *n = get_node(s);
	atomic_long_dec(&n->nr_slabs);
	atomic_long_sub(objects, &n->total_objects);
}

// ---- Debugging: patterns, tracks, checks and reports ----

unsigned int get_info_end(const kmem_cache *s)
{
	return s->offset >= s->inuse ? s->inuse + sizeof(void *) : s->inuse;
}

track *get_track(const kmem_cache *s, void *object, track_item alloc)
{
	return (track *)((u8 *)object + get_info_end(s)) + alloc;
}

void set_track(const kmem_cache *s, void *object, track_item alloc, unsigned long addr)
{
	track *p = get_track(s, object, alloc);
	if (addr) {
		memset(p, 0, sizeof(*p));
		p->addr = addr;
		p->addrs[0] = addr;
		p->cpu = (int)smp_processor_id();
#ifndef ZORKA_HOST
		p->pid = current->pid;
#endif
		p->when = jiffies;
	} else {
		memset(p, 0, sizeof(*p));
	}
}

void init_tracking(const kmem_cache *s, void *object)
{
	if (!(s->flags & SLAB_STORE_USER))
		return;
	set_track(s, object, TRACK_FREE, 0UL);
	set_track(s, object, TRACK_ALLOC, 0UL);
}

void print_track(const char *s, const track *t, unsigned long pr_time)
{
	if (!t->addr)
		return;
	pr_err("%s in %pS age=%lu cpu=%u pid=%d\n", s, (void *)t->addr, pr_time - t->when, t->cpu, t->pid);
	for (unsigned int i = 0; i < TRACK_ADDRS && t->addrs[i]; i++)
		pr_err("\t%pS\n", (void *)t->addrs[i]);
}

void print_tracking(const kmem_cache *s, void *object)
{
	unsigned long pr_time = jiffies;
	if (!(s->flags & SLAB_STORE_USER))
		return;
	print_track("Allocated", get_track(s, object, TRACK_ALLOC), pr_time);
	print_track("Freed", get_track(s, object, TRACK_FREE), pr_time);
}

void print_page_info(page *p)
{
	slab_counters c{counters_of(p)};
	pr_err("Slab 0x%p objects=%u used=%u fp=0x%p flags=%#lx(%pGp)\n", p, c.objects, c.inuse, p->freelist,
	       p->flags, &p->flags);
}

constexpr const char *SEP_EQ =
	"=============================================================================";
constexpr const char *SEP_DASH =
	"-----------------------------------------------------------------------------";
static_assert(__builtin_strlen(SEP_EQ) == 77 && __builtin_strlen(SEP_DASH) == 77);

__attribute__((format(printf, 2, 3))) void slab_bug(const kmem_cache *s, const char *fmt, ...)
{
	char buf[100];
	va_list args;
	va_start(args, fmt);
	vsnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	pr_err("%s\n", SEP_EQ);
	pr_err("BUG %s (%s): %s\n", s->name, print_tainted(), buf);
	pr_err("%s\n\n", SEP_DASH);
}

__attribute__((format(printf, 2, 3))) void slab_fix(const kmem_cache *s, const char *fmt, ...)
{
	char buf[100];
	va_list args;
	va_start(args, fmt);
	vsnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	pr_err("FIX %s: %s\n", s->name, buf);
}

void print_section(const char *level, const char *text, const u8 *addr, unsigned int length)
{
	print_hex_dump(level, text, DUMP_PREFIX_ADDRESS, 16, 1, addr, length, true);
}

constexpr unsigned int KASAN_META_SIZE = 0; // no tag checker in this build

void print_trailer(const kmem_cache *s, page *p, u8 *object)
{
	u8 *addr = (u8 *)page_address(p);
	print_tracking(s, object);
	print_page_info(p);
	pr_err("Object 0x%p @offset=%tu fp=0x%p\n\n", object, object - addr, get_freepointer(s, object));

	if (s->flags & SLAB_RED_ZONE)
		print_section(KERN_ERR, "Redzone  ", object - s->red_left_pad, s->red_left_pad);
	else if (object > addr + 16)
		print_section(KERN_ERR, "Bytes b4 ", object - 16, 16);

	print_section(KERN_ERR, "Object   ", object, s->object_size < 4096 ? s->object_size : 4096);
	if (s->flags & SLAB_RED_ZONE)
		print_section(KERN_ERR, "Redzone  ", object + s->object_size, s->inuse - s->object_size);

	unsigned int off = get_info_end(s);
	if (s->flags & SLAB_STORE_USER)
		off += 2 * sizeof(track);
	off += KASAN_META_SIZE;
	if (off != s->size - s->red_left_pad)
		print_section(KERN_ERR, "Padding  ", object + off, s->size - s->red_left_pad - off);
	dump_stack();
}

void object_err(const kmem_cache *s, page *p, u8 *object, const char *reason)
{
	slab_bug(s, "%s", reason);
	print_trailer(s, p, object);
	add_taint(TAINT_BAD_PAGE);
}

__attribute__((format(printf, 3, 4))) void slab_err(const kmem_cache *s, page *p, const char *fmt, ...)
{
	char buf[100];
	va_list args;
	va_start(args, fmt);
	vsnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	slab_bug(s, "%s", buf);
	print_page_info(p);
	dump_stack();
	add_taint(TAINT_BAD_PAGE);
}

void init_object(const kmem_cache *s, void *object, u8 val)
{
	u8 *p = (u8 *)object;
	if (s->flags & SLAB_RED_ZONE)
		memset(p - s->red_left_pad, val, s->red_left_pad);
	if (s->flags & SLAB_OBJECT_POISON) {
		memset(p, POISON_FREE, s->object_size - 1);
		p[s->object_size - 1] = POISON_END;
	}
	if (s->flags & SLAB_RED_ZONE)
		memset(p + s->object_size, val, s->inuse - s->object_size);
}

void restore_bytes(const kmem_cache *s, const char *message, u8 data, u8 *from, u8 *to)
{
	slab_fix(s, "Restoring %s 0x%p-0x%p=0x%x", message, from, to - 1, data);
	memset(from, data, (size_t)(to - from));
}

u8 *memchr_inv(u8 *start, u8 value, size_t bytes)
{
	for (size_t i = 0; i < bytes; i++)
		if (start[i] != value)
			return start + i;
	return nullptr;
}

int check_bytes_and_report(const kmem_cache *s, page *p, u8 *object, const char *what, u8 *start,
			   unsigned int value, unsigned int bytes)
{
	u8 *addr = (u8 *)page_address(p);
	u8 *fault = memchr_inv(start, (u8)value, bytes);
	if (!fault)
		return 1;
	u8 *end = start + bytes;
	while (end > fault && end[-1] == value)
		end--;
	slab_bug(s, "%s overwritten", what);
	pr_err("0x%p-0x%p @offset=%tu. First byte 0x%x instead of 0x%x\n", fault, end - 1, fault - addr, fault[0],
	       value);
	print_trailer(s, p, object);
	add_taint(TAINT_BAD_PAGE);
	restore_bytes(s, what, (u8)value, fault, end);
	return 0;
}

// Whether object is the start of an object of the slab.
int check_valid_pointer(const kmem_cache *s, page *p, void *object)
{
	if (!object)
		return 1;
	u8 *base = (u8 *)page_address(p);
	u8 *obj = (u8 *)object - (kmem_cache_debug_flags(s, SLAB_RED_ZONE) ? s->red_left_pad : 0);
	if (obj < base || obj >= base + slab_objects(p) * s->size || (size_t)(obj - base) % s->size)
		return 0;
	return 1;
}

unsigned int metadata_end(const kmem_cache *s)
{
	unsigned int off = get_info_end(s);
	if (s->flags & SLAB_STORE_USER)
		off += 2 * sizeof(track);
	return off + KASAN_META_SIZE;
}

int check_pad_bytes(const kmem_cache *s, page *p, u8 *q)
{
	unsigned int off = metadata_end(s);
	if (s->size - s->red_left_pad == off)
		return 1;
	return check_bytes_and_report(s, p, q, "Object padding", q + off, POISON_INUSE,
				      s->size - s->red_left_pad - off);
}

int slab_pad_check(const kmem_cache *s, page *p)
{
	if (!(s->flags & SLAB_POISON))
		return 1;
	u8 *start = (u8 *)page_address(p);
	size_t length = page_size(p);
	size_t remainder = length % s->size;
	if (!remainder)
		return 1;
	u8 *pad = start + length - remainder;
	u8 *fault = memchr_inv(pad, POISON_INUSE, remainder);
	if (!fault)
		return 1;
	u8 *end = start + length;
	while (end > fault && end[-1] == POISON_INUSE)
		end--;
	slab_err(s, p, "Padding overwritten. 0x%p-0x%p @offset=%tu", fault, end - 1, fault - start);
	print_section(KERN_ERR, "Padding ", pad, (unsigned int)remainder);
	restore_bytes(s, "slab padding", POISON_INUSE, fault, end);
	return 0;
}

int check_object(const kmem_cache *s, page *p, void *object, u8 val)
{
	u8 *q = (u8 *)object;
	u8 *endobject = q + s->object_size;

	if (s->flags & SLAB_RED_ZONE) {
		if (!check_bytes_and_report(s, p, q, "Left Redzone", q - s->red_left_pad, val, s->red_left_pad))
			return 0;
		if (!check_bytes_and_report(s, p, q, "Right Redzone", endobject, val, s->inuse - s->object_size))
			return 0;
	} else if ((s->flags & SLAB_POISON) && s->object_size < s->inuse) {
		check_bytes_and_report(s, p, q, "Alignment padding", endobject, POISON_INUSE,
				       s->inuse - s->object_size);
	}

	if (s->flags & SLAB_POISON) {
		if (val != SLUB_RED_ACTIVE && (s->flags & SLAB_OBJECT_POISON) &&
		    (!check_bytes_and_report(s, p, q, "Poison", q, POISON_FREE, s->object_size - 1) ||
		     !check_bytes_and_report(s, p, q, "End Poison", q + s->object_size - 1, POISON_END, 1)))
			return 0;
		check_pad_bytes(s, p, q);
	}

	if (s->offset < s->inuse && val == SLUB_RED_ACTIVE)
		return 1; // an allocated object's data may overlap its free pointer

	if (!check_valid_pointer(s, p, get_freepointer(s, q))) {
		object_err(s, p, q, "Freepointer corrupt");
		// The rest of the slab's free list is lost.
		set_freepointer(s, q, nullptr);
		return 0;
	}
	return 1;
}

int check_slab(const kmem_cache *s, page *p)
{
	if (!PageSlab(p)) {
		slab_err(s, p, "Not a valid slab page");
		return 0;
	}
	slab_counters c{counters_of(p)};
	unsigned int maxobj = (unsigned int)(page_size(p) / s->size);
	if (c.objects > maxobj) {
		slab_err(s, p, "objects %u > max %u", c.objects, maxobj);
		return 0;
	}
	if (c.inuse > c.objects) {
		slab_err(s, p, "inuse %u > max %u", c.inuse, c.objects);
		return 0;
	}
	slab_pad_check(s, p);
	return 1;
}

// Whether search is on the slab's free list; with NULL, checks the list
// and the counters and repairs them.
int on_freelist(const kmem_cache *s, page *p, void *search)
{
	int nr = 0;
	void *fp = p->freelist;
	void *object = nullptr;
	slab_counters c{p->counters};

	while (fp && nr <= (int)c.objects) {
		if (fp == search)
			return 1;
		if (!check_valid_pointer(s, p, fp)) {
			if (object) {
				object_err(s, p, (u8 *)object, "Freechain corrupt");
				set_freepointer(s, object, nullptr);
			} else {
				slab_err(s, p, "Freepointer corrupt");
				p->freelist = nullptr;
				c.inuse = c.objects;
				p->counters = c.counters;
				slab_fix(s, "Freelist cleared");
				return 0;
			}
			break;
		}
		object = fp;
		fp = get_freepointer(s, object);
		nr++;
	}

	unsigned long max_objects = page_size(p) / s->size;
	if (max_objects > MAX_OBJS_PER_PAGE)
		max_objects = MAX_OBJS_PER_PAGE;
	if (c.objects != max_objects) {
		slab_err(s, p, "Wrong number of objects. Found %d but should be %d", (int)c.objects,
			 (int)max_objects);
		c.objects = (unsigned)max_objects;
		p->counters = c.counters;
		slab_fix(s, "Number of objects adjusted");
	}
	if ((int)c.inuse != (int)c.objects - nr) {
		slab_err(s, p, "Wrong object count. Counter is %d but counted were %d", (int)c.inuse,
			 (int)c.objects - nr);
		c.inuse = (unsigned)((int)c.objects - nr);
		p->counters = c.counters;
		slab_fix(s, "Object count adjusted");
	}
	return search == nullptr;
}

void trace(const kmem_cache *s, page *p, void *object, int alloc)
{
	if (!(s->flags & SLAB_TRACE))
		return;
	slab_counters c{counters_of(p)};
	pr_info("TRACE %s %s 0x%p inuse=%d fp=0x%p\n", s->name, alloc ? "alloc" : "free", object, c.inuse,
		p->freelist);
	if (!alloc)
		print_section(KERN_INFO, "Object ", (u8 *)object, s->object_size);
	dump_stack();
}

int alloc_debug_processing(const kmem_cache *s, page *p, void *object, unsigned long addr)
{
	if (s->flags & SLAB_SANITY_CHECKS) {
		bool ok = check_slab(s, p);
		if (ok && !check_valid_pointer(s, p, object)) {
			object_err(s, p, (u8 *)object, "Freelist Pointer check fails");
			ok = false;
		}
		if (ok && !check_object(s, p, object, SLUB_RED_INACTIVE))
			ok = false;
		if (!ok) {
			if (PageSlab(p)) {
				// Take every object out of circulation.
				slab_fix(s, "Marking all objects used");
				slab_counters c{p->counters};
				c.inuse = c.objects;
				p->counters = c.counters;
				p->freelist = nullptr;
			}
			return 0;
		}
	}
	if (s->flags & SLAB_STORE_USER)
		set_track(s, object, TRACK_ALLOC, addr);
	trace(s, p, object, 1);
	init_object(s, object, SLUB_RED_ACTIVE);
	return 1;
}

int free_consistency_checks(const kmem_cache *s, page *p, void *object)
{
	if (!check_valid_pointer(s, p, object)) {
		slab_err(s, p, "Invalid object pointer 0x%p", object);
		return 0;
	}
	if (on_freelist(s, p, object)) {
		object_err(s, p, (u8 *)object, "Object already free");
		return 0;
	}
	if (!check_object(s, p, object, SLUB_RED_ACTIVE))
		return 0;
	if (p->slab_cache != s) {
		if (!PageSlab(p)) {
			slab_err(s, p, "Attempt to free object(0x%p) outside of slab", object);
		} else if (!p->slab_cache) {
			pr_err("SLUB <none>: no slab for object 0x%p.\n", object);
			dump_stack();
		} else {
			object_err(s, p, (u8 *)object, "page slab pointer corrupt.");
		}
		return 0;
	}
	return 1;
}

int free_debug_processing(kmem_cache *s, page *p, void *head, void *tail, int bulk_cnt, unsigned long addr)
{
	kmem_cache_node *n = get_node(s);
	void *object = head;
	int cnt = 0;
	unsigned long flags;
	int ret = 0;

	spin_lock_irqsave(&n->list_lock, flags);
	slab_lock(p);
	if ((s->flags & SLAB_SANITY_CHECKS) && !check_slab(s, p))
		goto out;
next_object:
	cnt++;
	if ((s->flags & SLAB_SANITY_CHECKS) && !free_consistency_checks(s, p, object))
		goto out;
	if (s->flags & SLAB_STORE_USER)
		set_track(s, object, TRACK_FREE, addr);
	trace(s, p, object, 0);
	init_object(s, object, SLUB_RED_INACTIVE);
	if (object != tail) {
		object = get_freepointer(s, object);
		goto next_object;
	}
	ret = 1;
out:
	if (cnt != bulk_cnt)
		slab_err(s, p, "Bulk freelist count(%d) invalid(%d)\n", bulk_cnt, cnt);
	slab_unlock(p);
	spin_unlock_irqrestore(&n->list_lock, flags);
	if (!ret)
		slab_fix(s, "Object at 0x%p not freed", object);
	return ret;
}

// With sanity checks, a bad next pointer cuts the chain at object.
bool freelist_corrupted(const kmem_cache *s, page *p, void **freelist, void *nextfree)
{
	if ((s->flags & SLAB_SANITY_CHECKS) && slub_debug_enabled && !check_valid_pointer(s, p, nextfree)) {
		object_err(s, p, (u8 *)*freelist, "Freechain corrupt");
		*freelist = nullptr;
		slab_fix(s, "Isolate corrupted freechain");
		return true;
	}
	return false;
}

void list_slab_objects(const kmem_cache *s, page *p, const char *text)
{
	void *addr = page_address(p);
	slab_err(s, p, text, s->name);
	slab_lock(p);
	unsigned int objects = slab_objects(p);
	for (unsigned int i = 0; i < objects; i++) {
		u8 *obj = (u8 *)fixup_red_left(s, (u8 *)addr + i * s->size);
		if (!on_freelist(s, p, obj)) {
			pr_err("Object 0x%p @offset=%tu\n", obj, obj - (u8 *)addr);
			print_tracking(s, obj);
		}
	}
	slab_unlock(p);
}

// ---- Building and releasing slabs ----

void *setup_object(kmem_cache *s, void *object)
{
	if (kmem_cache_debug_flags(s, SLAB_RED_ZONE | SLAB_STORE_USER | SLAB_OBJECT_POISON)) {
		init_object(s, object, SLUB_RED_INACTIVE);
		init_tracking(s, object);
	}
	if (s->ctor)
		s->ctor(object);
	return object;
}

bool shuffle_freelist(kmem_cache *s, page *p)
{
	unsigned int count = slab_objects(p);
	if (count < 2 || !s->random_seq)
		return false;
	unsigned int freelist_count = oo_objects(s->oo);
	unsigned int pos = get_random_u32() % freelist_count;
	unsigned long page_limit = (unsigned long)count * s->size;
	u8 *start = (u8 *)fixup_red_left(s, page_address(p));

	auto next = [&]() {
		unsigned long idx;
		do {
			idx = s->random_seq[pos];
			if (++pos >= freelist_count)
				pos = 0;
		} while (idx >= page_limit);
		return start + idx;
	};

	void *cur = setup_object(s, next());
	p->freelist = cur;
	for (unsigned int i = 1; i < count; i++) {
		void *nx = setup_object(s, next());
		set_freepointer(s, cur, nx);
		cur = nx;
	}
	set_freepointer(s, cur, nullptr);
	return true;
}

page *alloc_slab_page(gfp_t flags, kmem_cache_order_objects oo)
{
	return alloc_pages(flags, oo_order(oo));
}

page *allocate_slab(kmem_cache *s, gfp_t flags)
{
	kmem_cache_order_objects oo = s->oo;
	flags &= gfp_allowed_mask;
	flags |= s->allocflags;

	gfp_t alloc_gfp = (flags | __GFP_NOWARN | __GFP_NORETRY) & ~__GFP_NOFAIL;
	if ((alloc_gfp & __GFP_DIRECT_RECLAIM) && oo_order(oo) > oo_order(s->min))
		alloc_gfp = (alloc_gfp | __GFP_NOMEMALLOC) & ~__GFP_RECLAIM;
	page *p = alloc_slab_page(alloc_gfp, oo);
	if (!p) {
		oo = s->min;
		p = alloc_slab_page(flags, oo);
		if (!p)
			return nullptr;
	}

	slab_counters c{0};
	c.objects = oo_objects(oo) & 0x7fff;
	p->slab_cache = s;
	__SetPageSlab(p);

	u8 *start = (u8 *)page_address(p);
	if (kmem_cache_debug_flags(s, SLAB_POISON))
		memset(start, POISON_INUSE, PAGE_SIZE << oo_order(oo));

	p->counters = c.counters;
	if (!shuffle_freelist(s, p)) {
		u8 *q = (u8 *)fixup_red_left(s, start);
		p->freelist = setup_object(s, q);
		for (unsigned int i = 0; i < c.objects - 1; i++) {
			u8 *nx = (u8 *)setup_object(s, q + s->size);
			set_freepointer(s, q, nx);
			q = nx;
		}
		set_freepointer(s, q, nullptr);
	}

	c.inuse = c.objects;
	c.frozen = 1;
	p->counters = c.counters;
	inc_slabs_node(s, c.objects);
	return p;
}

page *new_slab(kmem_cache *s, gfp_t flags)
{
	if (flags & 0xf0000006)
		flags = kmalloc_fix_flags(flags);
	WARN_ON_ONCE(s->ctor && (flags & __GFP_ZERO));
	return allocate_slab(s, flags & 0x3beee0);
}

void __free_slab(kmem_cache *s, page *p)
{
	unsigned int order = compound_order(p);
	if (kmem_cache_debug_flags(s, SLAB_SANITY_CHECKS)) {
		slab_pad_check(s, p);
		u8 *addr = (u8 *)page_address(p);
		for (unsigned int i = 0; i < slab_objects(p); i++)
			check_object(s, p, fixup_red_left(s, addr + i * s->size), SLUB_RED_INACTIVE);
	}
	p->flags &= ~(1UL << PG_active);
	__ClearPageSlab(p);
	p->slab_cache = nullptr;
	p->freelist = nullptr;
	p->counters = 0;
	__free_pages(p, order);
}

void rcu_free_slab(rcu_head *h)
{
	page *p = container_of(h, page, callback_head);
	__free_slab(p->slab_cache, p);
}

void discard_slab(kmem_cache *s, page *p)
{
	dec_slabs_node(s, (int)slab_objects(p));
	if (s->flags & SLAB_DESTROY_BY_RCU)
		call_rcu(&p->callback_head, rcu_free_slab);
	else
		__free_slab(s, p);
}

// ---- CPU slabs and partial chains ----

void __unfreeze_partials(kmem_cache *s, page *partial_page)
{
	kmem_cache_node *n = get_node(s);
	page *discard = nullptr;
	unsigned long flags;

	spin_lock_irqsave(&n->list_lock, flags);
	while (partial_page) {
		page *p = partial_page;
		partial_page = p->next;
		void *old_freelist;
		slab_counters c;
		do {
			old_freelist = freelist_of(p);
			c.counters = counters_of(p);
			slab_counters nc = c;
			nc.frozen = 0;
			if (cmpxchg_double_slab(s, p, old_freelist, c.counters, old_freelist, nc.counters)) {
				c = nc;
				break;
			}
		} while (true);
		if (!c.inuse && n->nr_partial >= s->min_partial) {
			p->next = discard;
			discard = p;
		} else {
			add_partial(n, p, DEACTIVATE_TO_TAIL);
		}
	}
	spin_unlock_irqrestore(&n->list_lock, flags);

	while (discard) {
		page *p = discard;
		discard = discard->next;
		discard_slab(s, p);
	}
}

void unfreeze_partials(kmem_cache *s, kmem_cache_cpu *c)
{
	unsigned long flags;
	local_irq_save(flags);
	page *partial = c->partial;
	c->partial = nullptr;
	local_irq_restore(flags);
	if (partial)
		__unfreeze_partials(s, partial);
}

void put_cpu_partial(kmem_cache *s, page *p, int drain)
{
	page *to_unfreeze = nullptr;
	unsigned long flags;
	int pages = 0, pobjects = 0;

	local_irq_save(flags);
	kmem_cache_cpu *c = this_cpu_ptr(s->cpu_slab);
	page *oldpage = c->partial;
	if (oldpage) {
		if (drain && oldpage->pobjects > (int)s->cpu_partial) {
			// The chain is full: it all goes to the node list.
			to_unfreeze = oldpage;
			oldpage = nullptr;
		} else {
			pobjects = oldpage->pobjects;
			pages = oldpage->pages;
		}
	}
	slab_counters sc{counters_of(p)};
	p->pages = pages + 1;
	p->pobjects = pobjects + (int)(sc.objects - sc.inuse);
	p->next = oldpage;
	c->partial = p;
	local_irq_restore(flags);

	if (to_unfreeze)
		__unfreeze_partials(s, to_unfreeze);
}

// The node lock is taken only once the target list is known: too clever
// for the lock analysis.
void deactivate_slab(kmem_cache *s, page *p, void *freelist) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	enum { M_NONE, M_PARTIAL, M_FULL, M_FREE } l = M_NONE, m = M_NONE;
	kmem_cache_node *n = get_node(s);
	int tail = freelist_of(p) ? DEACTIVATE_TO_TAIL : DEACTIVATE_TO_HEAD;
	unsigned int count = 0;
	void *last = nullptr;
	bool locked = false;
	unsigned long flags = 0;

	for (void *q = freelist; q;) {
		void *nx = get_freepointer(s, q);
		count++;
		last = q;
		if (nx && freelist_corrupted(s, p, &q, nx)) {
			set_freepointer(s, last, nullptr);
			break;
		}
		q = nx;
	}

	void *old_freelist, *new_freelist;
	slab_counters old, nw;
	do {
		old_freelist = freelist_of(p);
		old.counters = counters_of(p);
		nw = old;
		if (count) {
			nw.inuse -= count;
			set_freepointer(s, last, old_freelist);
			new_freelist = freelist;
		} else {
			new_freelist = old_freelist;
		}
		nw.frozen = 0;

		if (!nw.inuse && n->nr_partial >= s->min_partial) {
			m = M_FREE;
		} else if (new_freelist) {
			m = M_PARTIAL;
			if (!locked) {
				locked = true;
				spin_lock_irqsave(&n->list_lock, flags);
			}
		} else {
			m = M_FULL;
			if (kmem_cache_debug_flags(s, SLAB_STORE_USER) && !locked) {
				locked = true;
				spin_lock_irqsave(&n->list_lock, flags);
			}
		}
		if (l != m) {
			if (l == M_PARTIAL)
				remove_partial(n, p);
			else if (l == M_FULL)
				remove_full(s, n, p);
			if (m == M_PARTIAL)
				add_partial(n, p, tail);
			else if (m == M_FULL)
				add_full(s, n, p);
		}
		l = m;
	} while (!cmpxchg_double_slab(s, p, old_freelist, old.counters, new_freelist, nw.counters));

	if (locked)
		spin_unlock_irqrestore(&n->list_lock, flags);
	if (m == M_FREE)
		discard_slab(s, p);
}

void flush_slab(kmem_cache *s, kmem_cache_cpu *c)
{
	unsigned long flags;
	local_irq_save(flags);
	page *p = c->page;
	void *freelist = c->freelist;
	c->page = nullptr;
	c->freelist = nullptr;
	c->tid = next_tid(c->tid);
	local_irq_restore(flags);
	if (p)
		deactivate_slab(s, p, freelist);
}

void __flush_cpu_slab(kmem_cache *s, unsigned int cpu)
{
	kmem_cache_cpu *c = per_cpu_ptr(s->cpu_slab, cpu);
	if (c->page)
		flush_slab(s, c);
	unfreeze_partials(s, c);
}

// ---- Allocation ----

// Takes the slab's whole free list for the CPU; an empty one unfreezes it.
void *get_freelist(kmem_cache *s, page *p)
{
	void *freelist;
	slab_counters c, nw;
	do {
		freelist = freelist_of(p);
		c.counters = counters_of(p);
		nw = c;
		nw.inuse = c.objects;
		nw.frozen = freelist != nullptr;
	} while (!cmpxchg_double_slab(s, p, freelist, c.counters, nullptr, nw.counters));
	return freelist;
}

void *acquire_slab(kmem_cache *s, kmem_cache_node *n, page *p, bool mode, unsigned int *objects)
{
	void *freelist = freelist_of(p);
	slab_counters c{counters_of(p)};
	slab_counters nw = c;
	*objects = c.objects - c.inuse;
	void *new_freelist;
	if (mode) {
		nw.inuse = c.objects;
		new_freelist = nullptr;
	} else {
		new_freelist = freelist;
	}
	nw.frozen = 1;
	if (!cmpxchg_double_slab(s, p, freelist, c.counters, new_freelist, nw.counters))
		return nullptr;
	remove_partial(n, p);
	WARN_ON(!freelist);
	return freelist;
}

void *get_partial_node(kmem_cache *s, kmem_cache_node *n, page **ret_page)
{
	if (!n || !__atomic_load_n(&n->nr_partial, __ATOMIC_RELAXED))
		return nullptr;
	void *object = nullptr;
	unsigned int available = 0;
	unsigned long flags;

	spin_lock_irqsave(&n->list_lock, flags);
	page *p, *p2;
	list_for_each_entry_safe(p, p2, &n->partial, slab_list) {
		unsigned int objects;
		void *t = acquire_slab(s, n, p, object == nullptr, &objects);
		if (!t)
			break;
		available += objects;
		if (!object) {
			*ret_page = p;
			object = t;
		} else {
			put_cpu_partial(s, p, 0);
		}
		if (!kmem_cache_has_cpu_partial(s) || available > s->cpu_partial / 2)
			break;
	}
	spin_unlock_irqrestore(&n->list_lock, flags);
	return object;
}

unsigned long count_partial_free(kmem_cache_node *n)
{
	unsigned long flags, x = 0;
	page *p;
	spin_lock_irqsave(&n->list_lock, flags);
	list_for_each_entry(p, &n->partial, slab_list) {
		slab_counters c{counters_of(p)};
		x += c.objects - c.inuse;
	}
	spin_unlock_irqrestore(&n->list_lock, flags);
	return x;
}

DEFINE_RATELIMIT_STATE(slub_oom_rs, 1250, 10);

void slab_out_of_memory(kmem_cache *s, gfp_t gfpflags)
{
	if ((gfpflags & __GFP_NOWARN) || !__ratelimit(&slub_oom_rs))
		return;
	pr_warn("SLUB: Unable to allocate memory on node %d, gfp=%#x(%pGg)\n", -1, gfpflags, &gfpflags);
	pr_warn("  cache: %s, object size: %u, buffer size: %u, default order: %u, min order: %u\n", s->name,
		s->object_size, s->size, oo_order(s->oo), oo_order(s->min));
	if (oo_order(s->min) > slab_get_order(s->object_size))
		pr_warn("  %s debugging increased min order, use slub_debug=O to disable.\n", s->name);
	kmem_cache_node *n = get_node(s);
	pr_warn("  node %d: slabs: %ld, objs: %ld, free: %ld\n", 0, atomic_long_read(&n->nr_slabs),
		atomic_long_read(&n->total_objects), (long)count_partial_free(n));
}

void *___slab_alloc(kmem_cache *s, gfp_t gfpflags, unsigned long addr)
{
	kmem_cache_cpu *c = this_cpu_ptr(s->cpu_slab);
	void *freelist;
	page *p;
	unsigned long flags;

reread_page:
	p = READ_ONCE(c->page);
	if (!p)
		goto new_slab;
redo:
	local_irq_save(flags);
	if (p != c->page) {
		local_irq_restore(flags);
		goto reread_page;
	}
	freelist = c->freelist;
	if (freelist)
		goto load_freelist;
	freelist = get_freelist(s, p);
	if (!freelist) {
		c->page = nullptr;
		local_irq_restore(flags);
		goto new_slab;
	}
load_freelist:
	// Interrupts are off here.
	c->freelist = get_freepointer(s, freelist);
	c->tid = next_tid(c->tid);
	local_irq_restore(flags);
	return freelist;

new_slab:
	if (READ_ONCE(c->partial)) {
		local_irq_save(flags);
		if (c->page) {
			local_irq_restore(flags);
			goto reread_page;
		}
		if (!c->partial) {
			local_irq_restore(flags);
			goto new_objects;
		}
		p = c->page = c->partial;
		c->partial = p->next;
		local_irq_restore(flags);
		goto redo;
	}

new_objects:
	freelist = get_partial_node(s, get_node(s), &p);
	if (freelist)
		goto check_new_page;

	p = new_slab(s, gfpflags);
	c = this_cpu_ptr(s->cpu_slab);
	if (!p) {
		slab_out_of_memory(s, gfpflags);
		return nullptr;
	}
	freelist = p->freelist;
	p->freelist = nullptr;

check_new_page:
	if (kmem_cache_debug(s)) {
		if (!alloc_debug_processing(s, p, freelist, addr))
			goto new_slab; // the slab was taken out of use
		// One checked object per allocation: the rest goes back.
		deactivate_slab(s, p, get_freepointer(s, freelist));
		return freelist;
	}

retry_load_page:
	local_irq_save(flags);
	if (c->page) {
		void *flush_freelist = c->freelist;
		page *flush_page = c->page;
		c->page = nullptr;
		c->freelist = nullptr;
		c->tid = next_tid(c->tid);
		local_irq_restore(flags);
		deactivate_slab(s, flush_page, flush_freelist);
		goto retry_load_page;
	}
	c->page = p;
	goto load_freelist;
}

void *__slab_alloc(kmem_cache *s, gfp_t gfpflags, unsigned long addr)
{
	preempt_disable();
	void *p = ___slab_alloc(s, gfpflags, addr);
	preempt_enable();
	return p;
}

inline bool slab_want_init_on_alloc(gfp_t flags, const kmem_cache *s)
{
	if (init_on_alloc) {
		if (s->ctor)
			return false;
		if (s->flags & (SLAB_DESTROY_BY_RCU | SLAB_POISON))
			return flags & __GFP_ZERO;
		return true;
	}
	return flags & __GFP_ZERO;
}

inline bool slab_want_init_on_free(const kmem_cache *s)
{
	return init_on_free && !(s->ctor || (s->flags & (SLAB_DESTROY_BY_RCU | SLAB_POISON)));
}

inline void maybe_wipe_obj_freeptr(const kmem_cache *s, void *obj)
{
	if (obj && slab_want_init_on_free(s))
		memset((u8 *)obj + s->offset, 0, sizeof(void *));
}

// ---- Freeing ----

// As deactivate_slab, the node lock is conditional.
void __slab_free(kmem_cache *s, page *p, void *head, void *tail, int cnt, unsigned long addr)
	ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	if (kmem_cache_debug(s) && !free_debug_processing(s, p, head, tail, cnt, addr))
		return;

	kmem_cache_node *n = nullptr;
	unsigned long flags = 0;
	void *prior;
	slab_counters old, nw;
	bool was_frozen;
	do {
		if (n) {
			spin_unlock_irqrestore(&n->list_lock, flags);
			n = nullptr;
		}
		prior = freelist_of(p);
		old.counters = counters_of(p);
		set_freepointer(s, tail, prior);
		nw = old;
		was_frozen = nw.frozen;
		nw.inuse -= cnt;
		if ((!nw.inuse || !prior) && !was_frozen) {
			if (kmem_cache_has_cpu_partial(s) && !prior) {
				// A full slab gets free objects: the CPU takes it
				// on its partial chain without the node lock.
				nw.frozen = 1;
			} else {
				n = get_node(s);
				spin_lock_irqsave(&n->list_lock, flags);
			}
		}
	} while (!cmpxchg_double_slab(s, p, prior, old.counters, head, nw.counters));

	if (!n) {
		if (!was_frozen && nw.frozen)
			put_cpu_partial(s, p, 1);
		return;
	}

	if (!nw.inuse && n->nr_partial >= s->min_partial) {
		if (prior)
			remove_partial(n, p);
		else
			remove_full(s, n, p);
		spin_unlock_irqrestore(&n->list_lock, flags);
		discard_slab(s, p);
		return;
	}
	if (!kmem_cache_has_cpu_partial(s) && !prior) {
		remove_full(s, n, p);
		add_partial(n, p, DEACTIVATE_TO_TAIL);
	}
	spin_unlock_irqrestore(&n->list_lock, flags);
}

inline void do_slab_free(kmem_cache *s, page *p, void *head, void *tail, int cnt, unsigned long addr)
{
	void *tail_obj = tail ? tail : head;
redo:
	kmem_cache_cpu *c = raw_cpu_ptr(s->cpu_slab);
	unsigned long tid = __atomic_load_n(&c->tid, __ATOMIC_ACQUIRE);
	if (likely(p == __atomic_load_n(&c->page, __ATOMIC_RELAXED))) {
		void *freelist = __atomic_load_n(&c->freelist, __ATOMIC_RELAXED);
		set_freepointer(s, tail_obj, freelist);
		preempt_disable();
		c = this_cpu_ptr(s->cpu_slab);
		bool ok = cmpxchg_pair(&c->freelist, (unsigned long)freelist, tid, (unsigned long)head, next_tid(tid));
		preempt_enable();
		if (unlikely(!ok))
			goto redo;
	} else {
		__slab_free(s, p, head, tail_obj, cnt, addr);
	}
}

// Free hooks over the chain: init-on-free wiping. Returns false when
// nothing is left to free.
inline bool slab_free_freelist_hook(kmem_cache *s, void **head, void **tail, int *cnt)
{
	if (!slab_want_init_on_free(s))
		return true;
	void *object, *next = *head, *old_tail = *tail ? *tail : *head;
	*head = nullptr;
	*tail = nullptr;
	int n = 0;
	do {
		object = next;
		next = get_freepointer(s, object);
		memset(object, 0, s->object_size);
		if (s->flags & SLAB_RED_ZONE)
			memset((u8 *)object + s->inuse, 0, s->size - s->inuse - s->red_left_pad);
		set_freepointer(s, object, *head);
		*head = object;
		if (!*tail)
			*tail = object;
		n++;
	} while (object != old_tail);
	if (*head == *tail)
		*tail = nullptr;
	*cnt = n;
	return *head != nullptr;
}

inline void slab_free(kmem_cache *s, page *p, void *head, void *tail, int cnt, unsigned long addr)
{
	if (slab_free_freelist_hook(s, &head, &tail, &cnt))
		do_slab_free(s, p, head, tail, cnt, addr);
}

kmem_cache *cache_from_obj(kmem_cache *s, void *x)
{
	page *p = virt_to_head_page(x);
	if (WARN_ONCE(!PageSlab(p), "%s: Object is not a Slab page!\n", "virt_to_cache"))
		return nullptr;
	kmem_cache *cachep = p->slab_cache;
	if (cachep != s) {
		WARN(1, "%s: Wrong slab cache. %s but object is from %s\n", "cache_from_obj", s->name,
		     cachep->name);
		print_tracking(cachep, x);
	}
	return cachep;
}

void free_nonslab_page(page *p)
{
	__free_pages(p, compound_order(p));
}

} // namespace

void *slab_alloc(kmem_cache *s, gfp_t gfpflags, unsigned long addr, size_t)
{
	void *object;
	gfpflags &= gfp_allowed_mask;
redo:
	kmem_cache_cpu *c = raw_cpu_ptr(s->cpu_slab);
	// tid first: a change of the record after this read fails the swap.
	unsigned long tid = __atomic_load_n(&c->tid, __ATOMIC_ACQUIRE);
	object = __atomic_load_n(&c->freelist, __ATOMIC_RELAXED);
	page *p = __atomic_load_n(&c->page, __ATOMIC_RELAXED);
	if (unlikely(!object || !p)) {
		object = __slab_alloc(s, gfpflags, addr);
	} else {
		void *next = get_freepointer_safe(s, object);
		preempt_disable();
		c = this_cpu_ptr(s->cpu_slab);
		bool ok = cmpxchg_pair(&c->freelist, (unsigned long)object, tid, (unsigned long)next, next_tid(tid));
		preempt_enable();
		if (unlikely(!ok))
			goto redo;
		if (next)
			__builtin_prefetch((u8 *)next + s->offset);
	}
	maybe_wipe_obj_freeptr(s, object);
	if (object && slab_want_init_on_alloc(gfpflags, s))
		memset(object, 0, s->object_size);
	return object;
}

void *kmem_cache_alloc(kmem_cache *s, gfp_t gfpflags)
{
	if (unlikely(!s->cpu_slab)) {
		// A cache made before the allocator came up.
		void *p = early_kmalloc(s->size, gfpflags);
		if (p && s->ctor)
			s->ctor(p);
		return p;
	}
	return slab_alloc(s, gfpflags, _RET_IP_, s->object_size);
}

void kmem_cache_free(kmem_cache *s, void *x)
{
	if (unlikely(early_kmalloc_owns(x))) {
		early_kfree(x);
		return;
	}
	s = cache_from_obj(s, x);
	if (!s)
		return;
	slab_free(s, virt_to_head_page(x), x, nullptr, 1, _RET_IP_);
}

void kfree(const void *x)
{
	if (unlikely(ZERO_OR_NULL_PTR(x)))
		return;
	if (unlikely(early_kmalloc_owns(x))) {
		early_kfree(x);
		return;
	}
	void *object = const_cast<void *>(x);
	page *p = virt_to_head_page(x);
	if (unlikely(!PageSlab(p))) {
		free_nonslab_page(p);
		return;
	}
	slab_free(p->slab_cache, p, object, nullptr, 1, _RET_IP_);
}

int kmem_cache_alloc_bulk(kmem_cache *s, gfp_t flags, size_t size, void **p)
{
	flags &= gfp_allowed_mask;
	size_t i;
	unsigned long irqflags;
	preempt_disable();
	kmem_cache_cpu *c = this_cpu_ptr(s->cpu_slab);
	local_irq_save(irqflags);
	for (i = 0; i < size; i++) {
		void *object = c->freelist;
		if (unlikely(!object)) {
			// The slow path locks the record itself.
			c->tid = next_tid(c->tid);
			local_irq_restore(irqflags);
			p[i] = ___slab_alloc(s, flags, _RET_IP_);
			if (unlikely(!p[i]))
				goto error;
			c = this_cpu_ptr(s->cpu_slab);
			maybe_wipe_obj_freeptr(s, p[i]);
			local_irq_save(irqflags);
			continue;
		}
		c->freelist = get_freepointer(s, object);
		p[i] = object;
		maybe_wipe_obj_freeptr(s, p[i]);
	}
	c->tid = next_tid(c->tid);
	local_irq_restore(irqflags);
	preempt_enable();
	if (slab_want_init_on_alloc(flags, s))
		for (size_t j = 0; j < i; j++)
			memset(p[j], 0, s->object_size);
	return (int)i;
error:
	preempt_enable();
	for (size_t j = 0; j < i; j++)
		kmem_cache_free(s, p[j]);
	return 0;
}

void kmem_cache_free_bulk(kmem_cache *s, size_t size, void **p)
{
	if (WARN_ON(!size))
		return;
	do {
		// Gather the objects of one slab, from the end of the array.
		ssize_t idx = (ssize_t)size - 1;
		while (idx >= 0 && !p[idx])
			idx--;
		if (idx < 0)
			return;
		void *object = p[idx];
		p[idx] = nullptr;
		size = (size_t)idx;
		if (early_kmalloc_owns(object)) {
			early_kfree(object);
			continue;
		}
		page *pg = virt_to_head_page(object);
		kmem_cache *cache;
		if (!s) {
			if (!PageSlab(pg)) {
				free_nonslab_page(pg);
				continue;
			}
			cache = pg->slab_cache;
		} else {
			cache = cache_from_obj(s, object);
			if (!cache)
				continue;
		}
		void *head = object, *tail = object;
		int cnt = 1;
		set_freepointer(cache, object, nullptr);
		int lookahead = 3;
		ssize_t first_skipped = -1;
		while (idx-- > 0) {
			object = p[idx];
			if (!object)
				continue;
			if (pg == virt_to_head_page(object)) {
				set_freepointer(cache, object, head);
				head = object;
				cnt++;
				p[idx] = nullptr;
				continue;
			}
			if (first_skipped < 0)
				first_skipped = idx;
			if (!--lookahead)
				break;
		}
		if (first_skipped >= 0)
			size = (size_t)first_skipped + 1;
		else
			size = 0;
		slab_free(cache, pg, head, cnt > 1 ? tail : nullptr, cnt, _RET_IP_);
	} while (size);
}

size_t __ksize(const void *object)
{
	if (unlikely(object == ZERO_SIZE_PTR))
		return 0;
	page *p = virt_to_head_page(object);
	if (unlikely(!PageSlab(p))) {
		WARN_ON(!PageCompound(p));
		return page_size(p);
	}
	kmem_cache *s = p->slab_cache;
	if (s->flags & (SLAB_RED_ZONE | SLAB_POISON | SLAB_TAG_CHECKED))
		return s->object_size;
	if (s->flags & (SLAB_DESTROY_BY_RCU | SLAB_STORE_USER))
		return s->inuse;
	return s->size;
}

// ---- Flushing, shrinking, shutdown ----

namespace {

// One request per CPU: the cache whose record the CPU is to flush.
struct slub_flush_work {
	work_struct work;
	kmem_cache *s;
	bool skip;
};

DEFINE_PER_CPU(slub_flush_work, slub_flush);
DEFINE_MUTEX(flush_mutex);

// Runs on the CPU whose record it flushes.
void flush_cpu_slab(work_struct *w)
{
	__flush_cpu_slab(container_of(w, slub_flush_work, work)->s, smp_processor_id());
}

bool has_cpu_slab(unsigned int cpu, kmem_cache *s)
{
	kmem_cache_cpu *c = per_cpu_ptr(s->cpu_slab, cpu);
	return READ_ONCE(c->page) || READ_ONCE(c->partial);
}

} // namespace

void flush_all_cpus_locked(kmem_cache *s)
{
	// While one CPU runs (boot, before the others start) there are no
	// other records to reach, and the workers may not run yet.
	if (num_online_cpus() <= 1) {
		__flush_cpu_slab(s, raw_smp_processor_id());
		return;
	}
	mutex_lock(&flush_mutex);
	unsigned int cpu;
	for_each_online_cpu(cpu) {
		slub_flush_work *sfw = &per_cpu(slub_flush, cpu);
		if (!has_cpu_slab(cpu, s)) {
			sfw->skip = true;
			continue;
		}
		INIT_WORK(&sfw->work, flush_cpu_slab);
		sfw->skip = false;
		sfw->s = s;
		queue_work_on((int)cpu, system_wq, &sfw->work);
	}
	for_each_online_cpu(cpu) {
		slub_flush_work *sfw = &per_cpu(slub_flush, cpu);
		if (!sfw->skip)
			flush_work(&sfw->work);
	}
	mutex_unlock(&flush_mutex);
}

int slub_cpu_dead(unsigned int cpu)
{
	kmem_cache *s;
	mutex_lock(&cache_list_mutex);
	list_for_each_entry(s, &cache_list, list) {
		if (s->cpu_slab)
			__flush_cpu_slab(s, cpu);
	}
	mutex_unlock(&cache_list_mutex);
	return 0;
}

int __kmem_cache_do_shrink(kmem_cache *s)
{
	constexpr int SHRINK_PROMOTE_MAX = 32;
	list_head discard, promote[SHRINK_PROMOTE_MAX];
	kmem_cache_node *n = get_node(s);
	unsigned long flags;
	int ret = 0;

	INIT_LIST_HEAD(&discard);
	for (auto &l : promote)
		INIT_LIST_HEAD(&l);

	spin_lock_irqsave(&n->list_lock, flags);
	page *p, *t;
	list_for_each_entry_safe(p, t, &n->partial, slab_list) {
		slab_counters c{counters_of(p)};
		int free = (int)c.objects - (int)c.inuse;
		BUG_ON(free <= 0);
		if (free == (int)c.objects) {
			list_move(&p->slab_list, &discard);
			n->nr_partial--;
		} else if (free <= SHRINK_PROMOTE_MAX) {
			list_move(&p->slab_list, promote + free - 1);
		}
	}
	// The fullest slabs first: later allocations fill them up.
	for (int i = SHRINK_PROMOTE_MAX - 1; i >= 0; i--)
		list_splice(promote + i, &n->partial);
	spin_unlock_irqrestore(&n->list_lock, flags);

	list_for_each_entry_safe(p, t, &discard, slab_list)
		discard_slab(s, p);
	if (atomic_long_read(&n->nr_slabs))
		ret = 1;
	return ret;
}

int kmem_cache_shrink(kmem_cache *s)
{
	cpus_read_lock();
	flush_all_cpus_locked(s);
	cpus_read_unlock();
	return __kmem_cache_do_shrink(s);
}

bool __kmem_cache_empty(kmem_cache *s)
{
	kmem_cache_node *n = get_node(s);
	return !n || (!n->nr_partial && !atomic_long_read(&n->nr_slabs));
}

int __kmem_cache_shutdown(kmem_cache *s)
{
	flush_all_cpus_locked(s);
	kmem_cache_node *n = get_node(s);
	list_head discard;
	INIT_LIST_HEAD(&discard);

	// Boot runs with interrupts masked until the interrupt layer is
	// up: save and restore rather than insist they are on.
	unsigned long flags;
	spin_lock_irqsave(&n->list_lock, flags);
	page *p, *t;
	list_for_each_entry_safe(p, t, &n->partial, slab_list) {
		slab_counters c{counters_of(p)};
		if (!c.inuse) {
			remove_partial(n, p);
			list_add(&p->slab_list, &discard);
		} else {
			list_slab_objects(s, p, "Objects remaining in %s on __kmem_cache_shutdown()");
		}
	}
	spin_unlock_irqrestore(&n->list_lock, flags);
	list_for_each_entry_safe(p, t, &discard, slab_list)
		discard_slab(s, p);
	if (n->nr_partial || atomic_long_read(&n->nr_slabs))
		return 1;
	return 0;
}

// ---- Cache set-up ----

namespace {

void init_kmem_cache_node(kmem_cache_node *n)
{
	n->nr_partial = 0;
	spin_lock_init(&n->list_lock);
	INIT_LIST_HEAD(&n->partial);
	atomic_long_set(&n->nr_slabs, 0);
	atomic_long_set(&n->total_objects, 0);
	INIT_LIST_HEAD(&n->full);
}

// The node record of the node cache itself, from its own first slab.
void early_kmem_cache_node_alloc()
{
	kmem_cache *s = kmem_cache_node_cachep;
	BUG_ON(s->size < sizeof(kmem_cache_node));
	page *p = new_slab(s, GFP_NOWAIT);
	BUG_ON(!p);
	auto *n = (kmem_cache_node *)p->freelist;
	BUG_ON(!n);
	p->freelist = get_freepointer(s, n);
	slab_counters c{p->counters};
	c.inuse = 1;
	c.frozen = 0;
	p->counters = c.counters;
	if (kmem_cache_debug_flags(s, SLAB_RED_ZONE | SLAB_POISON | SLAB_STORE_USER)) {
		init_object(s, n, SLUB_RED_ACTIVE);
		init_tracking(s, n);
	}
	s->node[0] = n;
	init_kmem_cache_node(n);
	inc_slabs_node(s, c.objects);
	__add_partial(n, p, DEACTIVATE_TO_HEAD);
}

bool init_kmem_cache_nodes(kmem_cache *s)
{
	if (slab_state == DOWN) {
		early_kmem_cache_node_alloc();
		return true;
	}
	auto *n = (kmem_cache_node *)kmem_cache_alloc(kmem_cache_node_cachep, GFP_KERNEL);
	if (!n)
		return false;
	init_kmem_cache_node(n);
	s->node[0] = n;
	return true;
}

bool alloc_kmem_cache_cpus(kmem_cache *s)
{
	s->cpu_slab = (kmem_cache_cpu *)__alloc_percpu(sizeof(kmem_cache_cpu), alignof(kmem_cache_cpu));
	if (!s->cpu_slab)
		return false;
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		per_cpu_ptr(s->cpu_slab, cpu)->tid = cpu;
	return true;
}

int init_cache_random_seq(kmem_cache *s)
{
	unsigned int count = oo_objects(s->oo);
	if (s->random_seq)
		return 0;
	int err = cache_random_seq_create(s, count, GFP_KERNEL, (unsigned long)get_random_u64());
	if (err) {
		pr_err("SLUB: Unable to initialize free list for %s\n", s->name);
		return err;
	}
	// Byte offsets from the first object.
	if (s->random_seq)
		for (unsigned int i = 0; i < count; i++)
			s->random_seq[i] *= s->size;
	return 0;
}

int kmem_cache_open(kmem_cache *s, slab_flags_t flags)
{
	s->flags = kmem_cache_flags(s->size, flags, s->name);
	s->random = (unsigned long)get_random_u64();
	if (!calculate_sizes(s, -1, slab_nr_cpus()))
		goto error;
	if (slub_debug_keep_order && slab_get_order(s->size) > slab_get_order(s->object_size)) {
		s->flags &= ~(SLAB_RED_ZONE | SLAB_POISON | SLAB_STORE_USER);
		s->offset = 0;
		if (!calculate_sizes(s, -1, slab_nr_cpus()))
			goto error;
	}
	if (!(s->flags & (SLAB_SANITY_CHECKS | SLAB_STORE_USER | SLAB_TRACE)))
		s->flags |= SLAB_CMPXCHG_DOUBLE;
	set_cache_tunables(s);

	if (slab_state >= UP && init_cache_random_seq(s))
		goto error;
	if (!init_kmem_cache_nodes(s))
		goto error;
	if (alloc_kmem_cache_cpus(s))
		return 0;
error:
	__kmem_cache_release(s);
	return -EINVAL;
}

} // namespace

unsigned int slab_nr_cpus()
{
	// The present CPUs, or the possible CPU ids while only the boot CPU
	// is present (secondary CPUs are counted in later).
	unsigned int nr = bitmap_weight(cpumask_bits(cpu_present_mask), NR_CPUS);
	if (nr <= 1)
		nr = nr_cpu_ids;
	return nr ? nr : 1;
}

void __kmem_cache_release(kmem_cache *s)
{
	cache_random_seq_destroy(s);
	if (s->cpu_slab)
		free_percpu(s->cpu_slab);
	s->cpu_slab = nullptr;
	if (s->node[0] && kmem_cache_node_cachep && s != kmem_cache_node_cachep)
		kmem_cache_free(kmem_cache_node_cachep, s->node[0]);
	s->node[0] = nullptr;
}

int __kmem_cache_create(kmem_cache *s, slab_flags_t flags)
{
	return kmem_cache_open(s, flags);
}

void init_freelist_randomization()
{
	kmem_cache *s;
	mutex_lock(&cache_list_mutex);
	list_for_each_entry(s, &cache_list, list)
		init_cache_random_seq(s);
	mutex_unlock(&cache_list_mutex);
}

namespace {

constinit kmem_cache boot_kmem_cache = {};
constinit kmem_cache boot_kmem_cache_node = {};

kmem_cache *bootstrap(kmem_cache *static_cache)
{
	auto *s = (kmem_cache *)kmem_cache_zalloc(kmem_cache_cachep, GFP_NOWAIT);
	memcpy(s, static_cache, kmem_cache_cachep->object_size);
	__flush_cpu_slab(s, smp_processor_id());
	kmem_cache_node *n = get_node(s);
	page *p;
	list_for_each_entry(p, &n->partial, slab_list)
		p->slab_cache = s;
	list_for_each_entry(p, &n->full, slab_list)
		p->slab_cache = s;
	list_add(&s->list, &cache_list);
	return s;
}

void create_boot_cache(kmem_cache *s, const char *name, unsigned int size, slab_flags_t flags,
		       unsigned int useroffset, unsigned int usersize)
{
	s->name = name;
	s->size = s->object_size = size;
	unsigned int align = 128;
	if (size > 128 && !(size & (size - 1)))
		align = size;
	s->align = cache_alignment(flags, align, size);
	s->useroffset = useroffset;
	s->usersize = usersize;
	int err = __kmem_cache_create(s, flags);
	if (err)
		panic("Creation of kmalloc slab %s size=%u failed. Reason %d\n", name, size, err);
	s->refcount = -1;
}

} // namespace

kmem_cache *create_kmalloc_cache(const char *name, unsigned int size, slab_flags_t flags,
				 unsigned int useroffset, unsigned int usersize)
{
	auto *s = (kmem_cache *)kmem_cache_zalloc(kmem_cache_cachep, GFP_NOWAIT);
	if (!s)
		panic("Out of memory when creating slab %s\n", name);
	create_boot_cache(s, name, size, flags, useroffset, usersize);
	list_add(&s->list, &cache_list);
	s->refcount = 1;
	return s;
}

void create_kmalloc_caches(slab_flags_t flags);
void setup_kmalloc_cache_index_table();
void finish_early_caches();

void kmem_cache_init()
{
	// Debug reports are no use with hashed addresses.
	if (slub_debug_enabled)
		no_hash_pointers_enable(nullptr);

#ifndef ZORKA_HOST
	int line = cache_line_size();
	if (line > 0)
		slab_cache_line = (unsigned int)line;
#endif

	kmem_cache_node_cachep = &boot_kmem_cache_node;
	kmem_cache_cachep = &boot_kmem_cache;

	create_boot_cache(kmem_cache_node_cachep, "kmem_cache_node", sizeof(kmem_cache_node),
			  SLAB_HWCACHE_ALIGN, 0, 0);
	slab_state = PARTIAL;
	create_boot_cache(kmem_cache_cachep, "kmem_cache", sizeof(kmem_cache), SLAB_HWCACHE_ALIGN, 0, 0);

	kmem_cache_cachep = bootstrap(&boot_kmem_cache);
	kmem_cache_node_cachep = bootstrap(&boot_kmem_cache_node);

	setup_kmalloc_cache_index_table();
	create_kmalloc_caches(0);
	init_freelist_randomization();
	finish_early_caches();

	// A dead CPU's slabs go back from a surviving one.
	cpuhp_setup_state_nocalls(CPUHP_SLUB_DEAD, "slub:dead", nullptr, slub_cpu_dead);

	pr_info("SLUB: HWalign=%d, Order=%u-%u, MinObjects=%u, CPUs=%u, Nodes=%u\n", (int)slab_cache_line,
		slub_min_order, slub_max_order, slub_min_objects, nr_cpu_ids, 1U);
}

// ---- Debug options ----

namespace {

// One block of "slub_debug=": its flags and the text of its cache list.
const char *parse_slub_debug_flags(const char *str, slab_flags_t *flags, const char **slabs, bool init)
{
	*flags = 0;
	while (*str == ';')
		str++;
	if (*str == ',') {
		*flags = SLUB_DEBUG_DEFAULTS;
		goto check_slabs;
	}
	for (; *str && *str != ',' && *str != ';'; str++) {
		switch (*str | 0x20) {
		case 'f': *flags |= SLAB_SANITY_CHECKS; break;
		case 'z': *flags |= SLAB_RED_ZONE; break;
		case 'p': *flags |= SLAB_POISON; break;
		case 'u': *flags |= SLAB_STORE_USER; break;
		case 't': *flags |= SLAB_TRACE; break;
		case 'a': break;
		case 'o':
			if (init)
				slub_debug_keep_order = true;
			break;
		case '-': *flags = 0; break;
		default:
			if (init)
				pr_err("slub_debug option '%c' unknown. skipped\n", *str);
		}
	}
check_slabs:
	*slabs = *str == ',' ? str + 1 : nullptr;
	while (*str && *str != ';')
		str++;
	while (*str == ';')
		str++;
	return *str ? str : nullptr;
}

bool name_matches(const char *entry, size_t len, const char *name)
{
	const char *star = (const char *)memchr(entry, '*', len);
	if (star)
		return !strncmp(name, entry, (size_t)(star - entry));
	size_t nlen = strlen(name);
	return len == nlen && !strncmp(name, entry, len);
}

int setup_slub_debug(char *str)
{
	if (*str != '=' || !str[1]) {
		slub_debug_flags = SLUB_DEBUG_DEFAULTS;
		slub_debug_enabled = true;
		return 1;
	}
	setup_slub_debug_text(str + 1);
	return 1;
}

__setup("slub_debug", setup_slub_debug);

int setup_slub_min_order(char *str)
{
	slub_min_order = (unsigned int)simple_strtoul(str, nullptr, 10);
	return 1;
}
__setup("slub_min_order=", setup_slub_min_order);

int setup_slub_max_order(char *str)
{
	unsigned int v = (unsigned int)simple_strtoul(str, nullptr, 10);
	slub_max_order = v > 10 ? 10 : v;
	return 1;
}
__setup("slub_max_order=", setup_slub_max_order);

int setup_slub_min_objects(char *str)
{
	slub_min_objects = (unsigned int)simple_strtoul(str, nullptr, 10);
	return 1;
}
__setup("slub_min_objects=", setup_slub_min_objects);

} // namespace

void setup_slub_debug_text(const char *str)
{
	slab_flags_t global = slub_debug_flags, flags;
	const char *slabs;
	bool global_set = false, list = false;
	const char *p = str;
	while (p) {
		p = parse_slub_debug_flags(p, &flags, &slabs, true);
		if (!slabs) {
			global = flags;
			global_set = true;
		} else {
			list = true;
		}
	}
	if (global_set)
		slub_debug_flags = global;
	slub_debug_list = list ? const_cast<char *>(str) : nullptr;
	slub_debug_enabled = slub_debug_flags || slub_debug_list;
	if ((init_on_alloc || init_on_free) && (slub_debug_flags & SLAB_POISON))
		pr_info("mem auto-init: SLAB_POISON will take precedence over init_on_alloc/init_on_free\n");
}

slab_flags_t kmem_cache_flags(unsigned int, slab_flags_t flags, const char *name)
{
	slab_flags_t fallback = slub_debug_flags;
	if (flags & SLAB_NO_LEAK_TRACE)
		fallback &= ~SLAB_STORE_USER;
	const char *iter = slub_debug_list;
	while (iter && name) {
		slab_flags_t block_flags;
		const char *slabs;
		iter = parse_slub_debug_flags(iter, &block_flags, &slabs, false);
		if (!slabs)
			continue;
		while (*slabs && *slabs != ';') {
			const char *end = slabs;
			while (*end && *end != ',' && *end != ';')
				end++;
			if (name_matches(slabs, (size_t)(end - slabs), name))
				return flags | block_flags;
			slabs = *end == ',' ? end + 1 : end;
		}
	}
	return flags | fallback;
}

// ---- Validation and census, for the checks of the test suites ----

long validate_slab_cache(kmem_cache *s)
{
	kmem_cache_node *n = get_node(s);
	unsigned long flags;
	long count = 0;

	cpus_read_lock();
	flush_all_cpus_locked(s);
	cpus_read_unlock();
	spin_lock_irqsave(&n->list_lock, flags);
	page *p;
	list_for_each_entry(p, &n->partial, slab_list) {
		slab_lock(p);
		if (check_slab(s, p) && on_freelist(s, p, nullptr)) {
			u8 *addr = (u8 *)page_address(p);
			for (unsigned int i = 0; i < slab_objects(p); i++) {
				u8 *obj = (u8 *)fixup_red_left(s, addr + i * s->size);
				bool is_free = on_freelist(s, p, obj);
				if (!check_object(s, p, obj, is_free ? SLUB_RED_INACTIVE : SLUB_RED_ACTIVE))
					break;
			}
		}
		slab_unlock(p);
		count++;
	}
	if ((unsigned long)count != n->nr_partial)
		pr_err("SLUB %s: %ld partial slabs counted but counter=%ld\n", s->name, count, (long)n->nr_partial);
	if (s->flags & SLAB_STORE_USER) {
		list_for_each_entry(p, &n->full, slab_list)
			count++;
		if (count != atomic_long_read(&n->nr_slabs))
			pr_err("SLUB: %s %ld slabs counted but counter=%ld\n", s->name, count,
			       atomic_long_read(&n->nr_slabs));
	}
	spin_unlock_irqrestore(&n->list_lock, flags);
	return count;
}

void slab_take_census(kmem_cache *s, slab_census *cs)
{
	kmem_cache_node *n = get_node(s);
	unsigned long flags;
	memset(cs, 0, sizeof(*cs));
	cs->nr_slabs = (unsigned long)atomic_long_read(&n->nr_slabs);
	cs->total_objects = (unsigned long)atomic_long_read(&n->total_objects);
	spin_lock_irqsave(&n->list_lock, flags);
	page *p;
	list_for_each_entry(p, &n->partial, slab_list) {
		slab_counters c{counters_of(p)};
		cs->nr_partial++;
		cs->free_in_partial += c.objects - c.inuse;
	}
	spin_unlock_irqrestore(&n->list_lock, flags);
	local_irq_save(flags);
	kmem_cache_cpu *c = this_cpu_ptr(s->cpu_slab);
	for (void *q = c->freelist; q; q = get_freepointer(s, q))
		cs->cpu_free++;
	for (page *pp = c->partial; pp; pp = pp->next) {
		slab_counters sc{counters_of(pp)};
		cs->cpu_free += sc.objects - sc.inuse;
	}
	local_irq_restore(flags);
}

// ---- Object descriptions ----

bool kmem_valid_obj(const void *object)
{
	if ((unsigned long)object < 4096 || !virt_addr_valid(object))
		return false;
	return PageSlab(virt_to_head_page(object));
}

void kmem_dump_obj(const void *object)
{
	if (WARN_ON_ONCE(!virt_addr_valid(object)))
		return;
	page *p = virt_to_head_page(object);
	if (WARN_ON_ONCE(!PageSlab(p))) {
		pr_cont(" non-slab memory.\n");
		return;
	}
	kmem_cache *s = p->slab_cache;
	u8 *base = (u8 *)page_address(p);
	unsigned long data_offset = kmem_cache_debug_flags(s, SLAB_RED_ZONE) ? s->red_left_pad : 0;
	unsigned int idx = reciprocal_divide((u32)((u8 *)object - data_offset - base), s->reciprocal_size);
	u8 *start = base + idx * s->size;
	if (s)
		pr_cont(" slab%s %s", "", s->name);
	else
		pr_cont(" slab%s", "");
	pr_cont(" start %px", start);
	if (data_offset)
		pr_cont(" data offset %lu", data_offset);
	pr_cont(" pointer offset %lu", (unsigned long)((const u8 *)object - start - data_offset));
	if (s->usersize)
		pr_cont(" size %u", s->usersize);
	if (s->flags & SLAB_STORE_USER) {
		track *t = get_track(s, start + data_offset, TRACK_ALLOC);
		if (t->addr) {
			pr_cont(" allocated at %pS\n", (void *)t->addr);
			return;
		}
	}
	pr_cont("\n");
}

} // namespace zorka
