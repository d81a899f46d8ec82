// Stack depot: traces hashed into buckets, stored once in 16 KiB slabs.
#include <zorka/atomic.h>
#include <zorka/bug.h>
#include <zorka/errno.h>
#include <zorka/gfp.h>
#include <zorka/init.h>
#include <zorka/jhash.h>
#include <zorka/kstrtox.h>
#include <zorka/memblock.h>
#include <zorka/printk.h>
#include <zorka/slab.h>
#include <zorka/spinlock.h>
#include <zorka/sprintf.h>
#include <zorka/stackdepot.h>
#include <zorka/string.h>

namespace zorka {

constinit bool stack_depot_disable = false;

namespace {

constinit stack_record **stack_table = nullptr;
// The parameter drops the table; tests reuse theirs rather than leak it.
constinit stack_record **test_table = nullptr;
constinit void *trace_slab_array[DEPOT_MAX_SLABS] = {};
constinit int slab_fill_index = 0;
constinit size_t slab_fill_offset = 0;
constinit int next_slab_ready = 0;
DEFINE_SPINLOCK(stack_store_lock);

struct text_range {
	unsigned long start, end;
};
constinit text_range irqentry_text[2] = {};

bool in_irqentry_text(unsigned long addr)
{
	for (const text_range &r : irqentry_text)
		if (addr >= r.start && addr < r.end)
			return true;
	return false;
}

// Hands a preallocated block to the current slab or, failing that, to
// the next one; at most one spare slab is ever kept.
void init_stack_slab(void **prealloc)
{
	if (!*prealloc)
		return;
	if (!trace_slab_array[slab_fill_index]) {
		trace_slab_array[slab_fill_index] = *prealloc;
		*prealloc = nullptr;
	} else {
		// A racing saver may have provided the next slab already:
		// never overwrite (and so leak) it.
		if (slab_fill_index + 1 < (int)DEPOT_MAX_SLABS && !trace_slab_array[slab_fill_index + 1]) {
			trace_slab_array[slab_fill_index + 1] = *prealloc;
			*prealloc = nullptr;
		}
		smp_store_release(&next_slab_ready, 1);
	}
}

stack_record *depot_alloc_stack(const unsigned long *entries, unsigned int size, u32 hash, void **prealloc)
{
	size_t required = depot_record_size(size);
	if (slab_fill_offset + required > DEPOT_SLAB_SIZE) {
		// The slab after this one would be the last the array can name.
		if (slab_fill_index + 2 >= (int)DEPOT_MAX_SLABS) {
			WARN_ONCE(1, "Stack depot reached limit capacity");
			return nullptr;
		}
		slab_fill_index++;
		slab_fill_offset = 0;
		smp_store_release(&next_slab_ready, 0);
	}
	init_stack_slab(prealloc);
	void *slab = trace_slab_array[slab_fill_index];
	if (!slab)
		return nullptr;

	auto *rec = (stack_record *)((char *)slab + slab_fill_offset);
	rec->next = nullptr;
	rec->hash = hash;
	rec->size = size;
	rec->pad = 0;
	rec->handle = depot_make_handle((u32)slab_fill_index, (u32)slab_fill_offset);
	memcpy(rec->entries, entries, size * sizeof(unsigned long));
	slab_fill_offset += required;
	return rec;
}

stack_record *find_stack(stack_record *bucket, const unsigned long *entries, unsigned int size, u32 hash)
{
	for (stack_record *found = bucket; found; found = found->next)
		if (found->hash == hash && found->size == size &&
		    !memcmp(entries, found->entries, size * sizeof(unsigned long)))
			return found;
	return nullptr;
}


} // namespace

__init int disable_stack_depot(char *str)
{
	if (!str)
		return -EINVAL;
	bool v;
	if (kstrtobool(str, &v))
		return -EINVAL;
	stack_depot_disable = v;
	if (v) {
		pr_info("Stack Depot is disabled\n");
		stack_table = nullptr;
	}
	return 0;
}
early_param("stack_depot_disable", disable_stack_depot);

u32 stack_depot_hash(const unsigned long *entries, unsigned int count)
{
	static_assert(sizeof(unsigned long) == 2 * sizeof(u32));
	return jhash2((const u32 *)entries, count * 2, DEPOT_HASH_SEED);
}

unsigned int filter_irq_stacks(const unsigned long *entries, unsigned int count)
{
	for (unsigned int i = 0; i < count; i++)
		if (in_irqentry_text(entries[i]))
			return i + 1;
	return count;
}

void stack_depot_set_irqentry(unsigned long start, unsigned long end, bool softirq)
{
	irqentry_text[softirq ? 1 : 0] = {start, end};
}

__init int stack_depot_init()
{
	if (stack_depot_disable || stack_table)
		return 0;
	// Without a table the depot cannot work: stay disabled.
	auto *table = (stack_record **)memblock_alloc(DEPOT_HASH_SIZE * sizeof(stack_record *),
						      sizeof(stack_record *));
	if (!table) {
		pr_err("Stack Depot hash table allocation failed, disabling\n");
		stack_depot_disable = true;
		return 0;
	}
	smp_store_release(&stack_table, table);
	return 0;
}

depot_stack_handle_t __stack_depot_save(const unsigned long *entries, unsigned int count, gfp_t gfp,
					bool can_alloc)
{
	if (!count)
		return 0;
	count = filter_irq_stacks(entries, count);
	stack_record **table = smp_load_acquire(&stack_table);
	if (READ_ONCE(stack_depot_disable) || !table)
		return 0;
	// A record larger than a slab could never be placed.
	if (count > DEPOT_MAX_ENTRIES)
		return 0;

	u32 hash = stack_depot_hash(entries, count);
	stack_record **bucket = &table[hash & (DEPOT_HASH_SIZE - 1)];
	stack_record *found = find_stack(smp_load_acquire(bucket), entries, count, hash);
	if (found)
		return found->handle;

	void *prealloc = nullptr;
	if (can_alloc && !smp_load_acquire(&next_slab_ready)) {
		gfp_t alloc_flags = (gfp & ~GFP_ZONEMASK & (GFP_ATOMIC | GFP_KERNEL)) | __GFP_NOWARN;
		prealloc = (void *)__get_free_pages(alloc_flags, DEPOT_SLAB_ORDER);
	}

	unsigned long flags;
	spin_lock_irqsave(&stack_store_lock, flags);
	found = find_stack(*bucket, entries, count, hash);
	if (!found) {
		stack_record *rec = depot_alloc_stack(entries, count, hash, &prealloc);
		if (rec) {
			rec->next = *bucket;
			smp_store_release(bucket, rec);
			found = rec;
		}
	} else if (prealloc) {
		init_stack_slab(&prealloc);
	}
	spin_unlock_irqrestore(&stack_store_lock, flags);
	if (prealloc)
		free_pages((unsigned long)prealloc, DEPOT_SLAB_ORDER);
	return found ? found->handle : 0;
}

depot_stack_handle_t stack_depot_save(const unsigned long *entries, unsigned int count, gfp_t gfp)
{
	return __stack_depot_save(entries, count, gfp, true);
}

unsigned int stack_depot_fetch(depot_stack_handle_t handle, unsigned long **entries)
{
	*entries = nullptr;
	if (!handle)
		return 0;
	u32 slab_index = depot_handle_slab(handle);
	u32 offset = depot_handle_offset(handle);
	int fill = READ_ONCE(slab_fill_index);
	if (slab_index > (u32)fill) {
		WARN(1, "slab index %d out of bounds (%d) for stack id %08x\n", (int)slab_index, fill, handle);
		return 0;
	}
	void *slab = READ_ONCE(trace_slab_array[slab_index]);
	// Forged handles: no valid bit, or no record of this handle there.
	if (!slab || !(handle & DEPOT_VALID_BIT) || offset + DEPOT_RECORD_HEADER > DEPOT_SLAB_SIZE)
		return 0;
	auto *rec = (stack_record *)((char *)slab + offset);
	if (rec->handle != handle || offset + depot_record_size(rec->size) > DEPOT_SLAB_SIZE)
		return 0;
	*entries = rec->entries;
	return rec->size;
}

void stack_depot_print(depot_stack_handle_t handle)
{
	unsigned long *entries;
	unsigned int n = stack_depot_fetch(handle, &entries);
	for (unsigned int i = 0; i < n; i++)
		printk("%*c%pS\n", 1, ' ', (void *)entries[i]);
}

int stack_depot_snprint(depot_stack_handle_t handle, char *buf, size_t size, int spaces)
{
	unsigned long *entries;
	unsigned int n = stack_depot_fetch(handle, &entries);
	if (!n)
		return 0;
	size_t total = 0;
	if (size)
		buf[0] = '\0';
	for (unsigned int i = 0; i < n; i++) {
		size_t room = total < size ? size - total : 0;
		int g = snprintf(room ? buf + total : nullptr, room, "%*c%pS\n", 1 + spaces, ' ',
				 (void *)entries[i]);
		if (g < 0)
			break;
		total += (size_t)g;
	}
	return (int)total;
}

int stack_depot_test_enable(bool on)
{
	if (on && !smp_load_acquire(&stack_table)) {
		if (!test_table)
			test_table = (stack_record **)kzalloc(DEPOT_HASH_SIZE * sizeof(stack_record *), GFP_KERNEL);
		if (!test_table)
			return -ENOMEM;
		smp_store_release(&stack_table, test_table);
	}
	WRITE_ONCE(stack_depot_disable, !on);
	return 0;
}

void stack_depot_test_reset()
{
	unsigned long flags;
	spin_lock_irqsave(&stack_store_lock, flags);
	for (void *&slab : trace_slab_array) {
		if (slab)
			free_pages((unsigned long)slab, DEPOT_SLAB_ORDER);
		slab = nullptr;
	}
	slab_fill_index = 0;
	slab_fill_offset = 0;
	next_slab_ready = 0;
	stack_record **tables[2] = {stack_table, test_table};
	for (stack_record **t : tables)
		if (t)
			memset(t, 0, DEPOT_HASH_SIZE * sizeof(stack_record *));
	spin_unlock_irqrestore(&stack_store_lock, flags);
}

unsigned int stack_depot_test_slabs()
{
	unsigned int n = 0;
	for (void *slab : trace_slab_array)
		n += slab != nullptr;
	return n;
}

} // namespace zorka
