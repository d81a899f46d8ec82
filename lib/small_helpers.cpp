// Small library helpers: pointer-array concatenation, Ethernet address
// parsing, build-ID notes, the single-node mask walk and decrement-and-lock.
#include <zorka/buildid.h>
#include <zorka/ctype.h>
#include <zorka/dec_and_lock.h>
#include <zorka/errno.h>
#include <zorka/etherdevice.h>
#include <zorka/hexdump.h>
#include <zorka/kernel.h>
#include <zorka/nodemask.h>
#include <zorka/slab.h>
#include <zorka/string.h>

namespace zorka {

void **__memcat_p(void **a, void **b)
{
	size_t na = 0, nb = 0;
	while (a[na])
		na++;
	while (b[nb])
		nb++;
	void **new_ = (void **)kmalloc_array(na + nb + 1, sizeof(void *), GFP_KERNEL);
	if (!new_)
		return nullptr;
	new_[na + nb] = nullptr;
	memcpy(new_ + na, b, nb * sizeof(void *));
	memcpy(new_, a, na * sizeof(void *));
	return new_;
}

bool mac_pton(const char *s, u8 *mac)
{
	// XX:XX:XX:XX:XX:XX
	if (strnlen(s, 3 * ETH_ALEN - 1) < 3 * ETH_ALEN - 1)
		return false;
	for (unsigned int i = 0; i < ETH_ALEN; i++) {
		if (!isxdigit(s[i * 3]) || !isxdigit(s[i * 3 + 1]))
			return false;
		if (i != ETH_ALEN - 1 && s[i * 3 + 2] != ':')
			return false;
	}
	for (unsigned int i = 0; i < ETH_ALEN; i++)
		mac[i] = (u8)((hex_to_bin((unsigned char)s[i * 3]) << 4) | hex_to_bin((unsigned char)s[i * 3 + 1]));
	return true;
}

namespace {

struct elf_note {
	u32 n_namesz;
	u32 n_descsz;
	u32 n_type;
};
constexpr u32 NT_GNU_BUILD_ID = 3;

constexpr u32 align4(u32 v) { return (v + 3) & ~3U; }

} // namespace

int build_id_parse_notes(const void *note_start, u32 note_size, unsigned char *build_id, u32 *size)
{
	u32 note_offs = 0;
	while (note_offs + sizeof(elf_note) < note_size) {
		elf_note nhdr;
		memcpy(&nhdr, (const char *)note_start + note_offs, sizeof(nhdr));
		if (nhdr.n_type == NT_GNU_BUILD_ID && nhdr.n_namesz == sizeof("GNU") &&
		    note_offs + sizeof(elf_note) + sizeof("GNU") <= note_size &&
		    !memcmp((const char *)note_start + note_offs + sizeof(elf_note), "GNU", sizeof("GNU")) &&
		    nhdr.n_descsz > 0 && nhdr.n_descsz <= BUILD_ID_SIZE_MAX &&
		    note_offs + sizeof(elf_note) + sizeof("GNU") + nhdr.n_descsz <= note_size) {
			memcpy(build_id, (const char *)note_start + note_offs + sizeof(elf_note) + sizeof("GNU"),
			       nhdr.n_descsz);
			memset(build_id + nhdr.n_descsz, 0, BUILD_ID_SIZE_MAX - nhdr.n_descsz);
			if (size)
				*size = nhdr.n_descsz;
			return 0;
		}
		u64 next = (u64)note_offs + sizeof(elf_note) + align4(nhdr.n_namesz) + align4(nhdr.n_descsz);
		if (next <= note_offs || next > 0xffffffffULL)
			break;
		note_offs = (u32)next;
	}
	return -EINVAL;
}

int build_id_parse_buf(const void *buf, unsigned char *build_id, u32 buf_size)
{
	return build_id_parse_notes(buf, buf_size, build_id, nullptr);
}

int build_id_parse(vm_area_struct *, unsigned char *, u32 *)
{
	return -EINVAL;
}

int __next_node_in(int, const nodemask_t *srcp)
{
	return test_bit(0, srcp->bits) ? 0 : (int)MAX_NUMNODES;
}

namespace {

// Decrement unless that would reach zero.
bool atomic_dec_unless_one(atomic_t *atomic)
{
	int val = atomic_read(atomic);
	while (val != 1)
		if (atomic_try_cmpxchg(atomic, &val, val - 1))
			return true;
	return false;
}

} // namespace

int _atomic_dec_and_lock(atomic_t *atomic, spinlock_t *lock) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	if (atomic_dec_unless_one(atomic))
		return 0;
	spin_lock(lock);
	if (atomic_dec_and_test(atomic))
		return 1;
	spin_unlock(lock);
	return 0;
}

int _atomic_dec_and_lock_irqsave(atomic_t *atomic, spinlock_t *lock, unsigned long *flags)
	ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	if (atomic_dec_unless_one(atomic))
		return 0;
	*flags = _raw_spin_lock_irqsave(lock);
	if (atomic_dec_and_test(atomic))
		return 1;
	_raw_spin_unlock_irqrestore(lock, *flags);
	return 0;
}

} // namespace zorka
