// Logical PIO ranges and the small helpers beside them, shared by the host
// test and the in-kernel suite.
#include <zorka/atomic.h>
#include <zorka/buildid.h>
#include <zorka/dec_and_lock.h>
#include <zorka/errno.h>
#include <zorka/etherdevice.h>
#include <zorka/ktest_case.h>
#include <zorka/logic_pio.h>
#include <zorka/nodemask.h>
#include <zorka/slab.h>
#include <zorka/string.h>

namespace logic_pio_cases {

using namespace zorka;

// Distinct firmware-node identities (never dereferenced).
inline fwnode_handle *fwnode(int n) { return (fwnode_handle *)(0x1000UL * (unsigned long)n); }

inline u32 dummy_in(void *, unsigned long, size_t) { return 0; }
constexpr logic_pio_host_ops dummy_ops = {dummy_in, nullptr, nullptr, nullptr};

KCASE(logic_pio, register_lookup_and_translate)
{
	logic_pio_hwaddr a = {}, b = {}, c = {}, big = {}, ind = {}, ind2 = {};
	a = {{}, fwnode(1), 0x3eff0000, 0, 0x10000, LOGIC_PIO_CPU_MMIO, nullptr, nullptr};
	b = {{}, fwnode(2), 0x4eff0000, 0, 0x10000, LOGIC_PIO_CPU_MMIO, nullptr, nullptr};
	KEXPECT_EQ(logic_pio_register_range(&a), 0);
	KEXPECT_EQ(logic_pio_register_range(&b), 0);
	KEXPECT_EQ(a.io_start, 0u);
	KEXPECT_EQ(b.io_start, 0x10000u);

	c = {{}, fwnode(1), 0x5eff0000, 0, 0x1000, LOGIC_PIO_CPU_MMIO, nullptr, nullptr};
	KEXPECT_EQ(logic_pio_register_range(&c), -EEXIST);
	c.fwnode = fwnode(3);
	c.hw_start = 0x3eff8000; // overlaps a
	KEXPECT_EQ(logic_pio_register_range(&c), -EFAULT);
	c.size = 0;
	KEXPECT_EQ(logic_pio_register_range(&c), -EINVAL);

	// Too big for what is left: shrunk to 64 KiB.
	big = {{}, fwnode(4), 0x80000000, 0, 0x1000000, LOGIC_PIO_CPU_MMIO, nullptr, nullptr};
	KEXPECT_EQ(logic_pio_register_range(&big), 0);
	KEXPECT_EQ(big.size, 0x10000u);
	KEXPECT_EQ(big.io_start, 0x20000u);

	// No logical space is reserved for indirect windows: one byte fits.
	ind = {{}, fwnode(5), 0, 0, 2, LOGIC_PIO_INDIRECT, nullptr, &dummy_ops};
	KEXPECT_EQ(logic_pio_register_range(&ind), -E2BIG);
	ind.size = 1;
	ind.ops = nullptr;
	KEXPECT_EQ(logic_pio_register_range(&ind), -EINVAL);
	ind.ops = &dummy_ops;
	KEXPECT_EQ(logic_pio_register_range(&ind), 0);
	KEXPECT_EQ(ind.io_start, 0xffffffu);
	ind2 = {{}, fwnode(6), 0, 0, 1, LOGIC_PIO_INDIRECT, nullptr, &dummy_ops};
	KEXPECT_EQ(logic_pio_register_range(&ind2), -E2BIG);

	KEXPECT_PTR_EQ(find_io_range_by_fwnode(fwnode(2)), &b);
	KEXPECT_PTR_EQ(find_io_range_by_fwnode(fwnode(9)), nullptr);
	KEXPECT_EQ(logic_pio_to_hwaddr(0x10010), 0x4eff0010u);
	KEXPECT_EQ(logic_pio_to_hwaddr(0x30000), ~(resource_size_t)0);
	KEXPECT_EQ(logic_pio_trans_cpuaddr(0x3eff0100), 0x100ul);
	KEXPECT_EQ(logic_pio_trans_cpuaddr(0x1000), ~0ul);
	KEXPECT_EQ(logic_pio_trans_hwaddr(fwnode(5), 0, 1), 0xfffffful);
	KEXPECT_EQ(logic_pio_trans_hwaddr(fwnode(5), 0, 2), ~0ul);  // does not fit
	KEXPECT_EQ(logic_pio_trans_hwaddr(fwnode(1), 0, 1), ~0ul);  // memory-mapped

	logic_pio_unregister_range(&a);
	logic_pio_unregister_range(&b);
	logic_pio_unregister_range(&big);
	logic_pio_unregister_range(&ind);
	KEXPECT_PTR_EQ(find_io_range_by_fwnode(fwnode(1)), nullptr);
	// The space is free again.
	KEXPECT_EQ(logic_pio_register_range(&b), 0);
	KEXPECT_EQ(b.io_start, 0u);
	logic_pio_unregister_range(&b);
}

KCASE(logic_pio, mac_pton)
{
	u8 mac[6] = {1, 2, 3, 4, 5, 6};
	const u8 untouched[6] = {1, 2, 3, 4, 5, 6};
	KEXPECT_FALSE(mac_pton("00-11-22-33-44-55", mac));
	KEXPECT_FALSE(mac_pton("00:11:22:33:44:5", mac));
	KEXPECT_FALSE(mac_pton("00:11:22:33:44:5g", mac));
	KEXPECT_EQ(zorka::memcmp(mac, untouched, 6), 0);
	KEXPECT_TRUE(mac_pton("00:11:22:33:44:5fXYZ", mac));
	const u8 want[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x5f};
	KEXPECT_EQ(zorka::memcmp(mac, want, 6), 0);
}

KCASE(logic_pio, memcat_p)
{
	int x, y, z;
	void *a[] = {&x, &y, nullptr}, *b[] = {&z, nullptr}, *e[] = {nullptr};
	void **r = __memcat_p(a, b);
	KEXPECT_TRUE(r != nullptr);
	if (r) {
		KEXPECT_PTR_EQ(r[0], &x);
		KEXPECT_PTR_EQ(r[1], &y);
		KEXPECT_PTR_EQ(r[2], &z);
		KEXPECT_PTR_EQ(r[3], nullptr);
		kfree(r);
	}
	r = __memcat_p(e, e);
	KEXPECT_TRUE(r != nullptr && r[0] == nullptr);
	kfree(r);
}

KCASE(logic_pio, build_id_notes)
{
	// Note 1: "GNU" with type 1; note 2: a 21-byte ID; note 3: the real one.
	alignas(4) u8 buf[128] = {};
	u32 off = 0;
	auto put = [&](u32 type, u32 descsz, u8 fill) {
		u32 hdr[3] = {4, descsz, type};
		zorka::memcpy(buf + off, hdr, 12);
		zorka::memcpy(buf + off + 12, "GNU", 4);
		zorka::memset(buf + off + 16, fill, descsz);
		off += 16 + ((descsz + 3) & ~3U);
	};
	put(1, 8, 0x11);
	put(3, 21, 0x22);
	put(3, 5, 0x33);
	unsigned char id[BUILD_ID_SIZE_MAX];
	zorka::memset(id, 0xff, sizeof(id));
	KEXPECT_EQ(build_id_parse_buf(buf, id, off), 0);
	KEXPECT_EQ(id[0], 0x33);
	KEXPECT_EQ(id[4], 0x33);
	KEXPECT_EQ(id[5], 0);
	KEXPECT_EQ(id[19], 0);
	KEXPECT_EQ(build_id_parse_buf(buf, id, off - 20), -EINVAL); // the real note cut off
}

// The result, and whether the lock was held on return (then released).
inline int dec_and_lock_probe(atomic_t *count, spinlock_t *lock, bool irqsave, bool *held)
	ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	unsigned long flags = 0;
	int r = irqsave ? _atomic_dec_and_lock_irqsave(count, lock, &flags) : _atomic_dec_and_lock(count, lock);
	*held = spin_is_locked(lock);
	if (r && irqsave)
		_raw_spin_unlock_irqrestore(lock, flags);
	else if (r)
		spin_unlock(lock);
	return r;
}

KCASE(logic_pio, single_node_and_dec_and_lock)
{
	nodemask_t m = {{1}};
	KEXPECT_EQ(__next_node_in(0, &m), 0);
	m.bits[0] = 0;
	KEXPECT_EQ(__next_node_in(0, &m), 1);

	atomic_t count = ATOMIC_INIT(2);
	DEFINE_SPINLOCK(lock);
	bool held;
	KEXPECT_EQ(dec_and_lock_probe(&count, &lock, false, &held), 0);
	KEXPECT_FALSE(held);
	KEXPECT_EQ(atomic_read(&count), 1);
	KEXPECT_EQ(dec_and_lock_probe(&count, &lock, false, &held), 1);
	KEXPECT_TRUE(held);
	KEXPECT_EQ(atomic_read(&count), 0);
	atomic_set(&count, 1);
	KEXPECT_EQ(dec_and_lock_probe(&count, &lock, true, &held), 1);
	KEXPECT_TRUE(held);
	KEXPECT_FALSE(spin_is_locked(&lock));
}

} // namespace logic_pio_cases
