// Device-managed resources and I/O mappings: release order at detach, the
// lookup rules, and every error path of the resource mapping, against a
// stand-in for the architecture's mapping calls.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "host_test.h"

#include <asm/io.h>
#include <zorka/device.h>
#include <zorka/devm_io.h>
#include <zorka/err.h>
#include <zorka/errno.h>
#include <zorka/ioport.h>
#include <zorka/pci.h>

using namespace zorka;
using zorka_test::klog;
using zorka_test::klog_clear;

namespace {

// The mapping calls: each mapping gets its own slot address; the test
// reads back what was mapped, with which attributes, and what was unmapped.
struct fake_mmu {
	bool fail = false;
	std::map<unsigned long, std::pair<phys_addr_t, u64>> live; // addr -> (phys, prot)
	std::vector<unsigned long> unmapped;
	std::map<unsigned long, size_t> sizes;
	unsigned long next = 0x100000;
} mmu;

} // namespace

namespace zorka {

void *ioremap_prot(phys_addr_t phys, size_t size, u64 prot)
{
	if (mmu.fail)
		return nullptr;
	unsigned long addr = mmu.next += 0x1000;
	mmu.live[addr] = { phys, prot };
	mmu.sizes[addr] = size;
	return (void *)addr;
}

void iounmap(volatile void *addr)
{
	mmu.live.erase((unsigned long)addr);
	mmu.unmapped.push_back((unsigned long)addr);
}

} // namespace zorka

namespace {

class devres : public ::testing::Test {
protected:
	device dev{};

	void SetUp() override
	{
		mmu = {};
		dev.init_name = "mydev";
		device_initialize(&dev);
		klog_clear();
	}
	void TearDown() override { devres_release_all(&dev); }
};

std::vector<int> released;
void record(void *p) { released.push_back((int)(long)p); }

void count_release(device *, void *res) { ++*(int *)res; }
int value_is(device *, void *res, void *data) { return *(int *)res == *(int *)data; }

void int_release(device *, void *res) { released.push_back(*(int *)res); }

TEST_F(devres, detach_releases_newest_first)
{
	released.clear();
	ASSERT_EQ(devm_add_action(&dev, record, (void *)1), 0);
	void *mem = devm_kmalloc(&dev, 64, GFP_KERNEL);
	ASSERT_NE(mem, nullptr);
	ASSERT_EQ(devm_add_action(&dev, record, (void *)2), 0);
	ASSERT_EQ(devm_add_action(&dev, record, (void *)3), 0);

	EXPECT_EQ(devres_release_all(&dev), 4);
	EXPECT_EQ(released, (std::vector<int>{ 3, 2, 1 }));
	EXPECT_EQ(devres_release_all(&dev), 0);
}

TEST_F(devres, find_get_and_remove_take_the_newest_match)
{
	released.clear();
	int *a = (int *)devres_alloc(int_release, sizeof(int), GFP_KERNEL);
	int *b = (int *)devres_alloc(int_release, sizeof(int), GFP_KERNEL);
	int *c = (int *)devres_alloc(int_release, sizeof(int), GFP_KERNEL);
	*a = 7, *b = 8, *c = 7;
	devres_add(&dev, a);
	devres_add(&dev, b);
	devres_add(&dev, c);

	int seven = 7, nine = 9;
	EXPECT_EQ(devres_find(&dev, int_release, value_is, &seven), c);
	EXPECT_EQ(devres_find(&dev, int_release, nullptr, nullptr), c);
	EXPECT_EQ(devres_find(&dev, int_release, value_is, &nine), nullptr);
	EXPECT_EQ(devres_find(&dev, count_release, nullptr, nullptr), nullptr);

	// An existing match wins and the new record is freed (ASan sees a leak
	// otherwise); without one the new record goes in.
	int *d = (int *)devres_alloc(int_release, sizeof(int), GFP_KERNEL);
	*d = 7;
	EXPECT_EQ(devres_get(&dev, d, value_is, &seven), c);
	int *e = (int *)devres_alloc(int_release, sizeof(int), GFP_KERNEL);
	*e = 9;
	EXPECT_EQ(devres_get(&dev, e, value_is, &nine), e);

	// Removal unlinks without releasing; the caller frees.
	EXPECT_EQ(devres_remove(&dev, int_release, value_is, &seven), c);
	devres_free(c);
	EXPECT_EQ(devres_release(&dev, int_release, value_is, &seven), 0); // a
	EXPECT_EQ(devres_destroy(&dev, int_release, value_is, &seven), -ENOENT);
	EXPECT_EQ(released, (std::vector<int>{ 7 }));
	EXPECT_EQ(devres_release_all(&dev), 2);
	EXPECT_EQ(released, (std::vector<int>{ 7, 9, 8 }));
}

TEST_F(devres, mappings_are_undone_at_detach_in_reverse)
{
	auto a = (unsigned long)devm_ioremap(&dev, 0x9000000, 0x1000);
	auto b = (unsigned long)devm_ioremap_np(&dev, 0x9010000, 0x1000);
	auto c = (unsigned long)devm_ioremap_wc(&dev, 0x9020000, 0x1000);
	ASSERT_TRUE(a && b && c);
	EXPECT_EQ(mmu.live[a].second, (u64)PROT_DEVICE_nGnRE);
	EXPECT_EQ(mmu.live[b].second, (u64)PROT_DEVICE_nGnRnE);
	EXPECT_EQ(mmu.live[c].second, (u64)PROT_NORMAL_NC);
	// Not supported here: fails, and leaves no record.
	EXPECT_EQ(devm_ioremap_uc(&dev, 0x9030000, 0x1000), nullptr);

	devm_iounmap(&dev, (void *)b);
	EXPECT_EQ(mmu.unmapped, (std::vector<unsigned long>{ b }));
	EXPECT_EQ(devres_release_all(&dev), 2);
	EXPECT_EQ(mmu.unmapped, (std::vector<unsigned long>{ b, c, a }));
	EXPECT_TRUE(mmu.live.empty());
}

TEST_F(devres, failed_mapping_leaves_no_record)
{
	mmu.fail = true;
	EXPECT_EQ(devm_ioremap(&dev, 0x9000000, 0x1000), nullptr);
	EXPECT_EQ(devres_release_all(&dev), 0);
	EXPECT_TRUE(mmu.unmapped.empty());
}

TEST_F(devres, unmapping_an_unknown_address_warns_and_still_unmaps)
{
	zorka_test::expect_warnings w;
	devm_iounmap(&dev, (void *)0x5000);
	EXPECT_EQ(w.count(), 1);
	EXPECT_EQ(mmu.unmapped, (std::vector<unsigned long>{ 0x5000 }));
}

resource mem_res(phys_addr_t start, phys_addr_t size, const char *name = "regs",
		 unsigned long flags = IORESOURCE_MEM)
{
	resource r{};
	r.start = start;
	r.end = start + size - 1;
	r.name = name;
	r.flags = flags;
	return r;
}

TEST_F(devres, resource_mapping_requests_maps_and_releases)
{
	resource r = mem_res(0x9000000, 0x1000);
	void *p = devm_ioremap_resource(&dev, &r);
	ASSERT_FALSE(IS_ERR(p));
	EXPECT_EQ(mmu.live[(unsigned long)p], std::make_pair((phys_addr_t)0x9000000, (u64)PROT_DEVICE_nGnRE));
	// The region is busy, under the device's pretty name.
	resource *region = iomem_resource.child;
	ASSERT_NE(region, nullptr);
	EXPECT_STREQ(region->name, "mydev regs");
	EXPECT_EQ(request_mem_region(0x9000800, 0x10, "other"), nullptr);

	// Detach: unmapped, the region free again, the name freed.
	EXPECT_EQ(devres_release_all(&dev), 3);
	EXPECT_EQ(mmu.unmapped, (std::vector<unsigned long>{ (unsigned long)p }));
	EXPECT_EQ(iomem_resource.child, nullptr);
}

TEST_F(devres, resource_mapping_of_a_nonposted_region_is_nonposted)
{
	resource r = mem_res(0x9000000, 0x1000, nullptr, IORESOURCE_MEM | IORESOURCE_MEM_NONPOSTED);
	void *p = devm_ioremap_resource(&dev, &r);
	ASSERT_FALSE(IS_ERR(p));
	EXPECT_EQ(mmu.live[(unsigned long)p].second, (u64)PROT_DEVICE_nGnRnE);
	EXPECT_STREQ(iomem_resource.child->name, "mydev"); // no resource name: the device's
	// The write-combining form keeps its own type.
	resource w = mem_res(0x9100000, 0x1000, nullptr, IORESOURCE_MEM | IORESOURCE_MEM_NONPOSTED);
	void *q = devm_ioremap_resource_wc(&dev, &w);
	ASSERT_FALSE(IS_ERR(q));
	EXPECT_EQ(mmu.live[(unsigned long)q].second, (u64)PROT_NORMAL_NC);
}

TEST_F(devres, resource_mapping_errors)
{
	resource io = mem_res(0x100, 0x10, "io", IORESOURCE_IO);
	resource busy = mem_res(0x9000000, 0x1000);
	resource *taken = request_mem_region(0x9000f00, 0x100, "someone");
	ASSERT_NE(taken, nullptr);
	resource mapfail = mem_res(0x9200000, 0x1000);
	resource noname = mem_res(0x9300000, 0x1000);

	struct {
		const char *what;
		const resource *res;
		long err;
		const char *msg;
	} cases[] = {
		{ "no resource", nullptr, -EINVAL, "invalid resource" },
		{ "port resource", &io, -EINVAL, "invalid resource" },
		{ "region busy", &busy, -EBUSY, "mydev: can't request region for resource [mem 0x09000000-0x09000fff]" },
		{ "mapping fails", &mapfail, -ENOMEM, "ioremap failed for resource [mem 0x09200000-0x09200fff]" },
		{ "no memory for the name", &noname, -ENOMEM, "can't generate pretty name for resource" },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		klog_clear();
		mmu.fail = c.res == &mapfail;
		void *p;
		if (c.res == &noname) {
			zorka_test::fail_allocations f(true);
			p = devm_ioremap_resource(&dev, c.res);
		} else {
			p = devm_ioremap_resource(&dev, c.res);
		}
		ASSERT_TRUE(IS_ERR(p));
		EXPECT_EQ(PTR_ERR(p), c.err);
		EXPECT_NE(klog().find(c.msg), std::string::npos) << klog();
	}
	mmu.fail = false;
	// Nothing was mapped, and the failed mapping gave its region back.
	EXPECT_TRUE(mmu.live.empty());
	EXPECT_EQ(iomem_resource.child, taken);
	EXPECT_EQ(taken->sibling, nullptr);
	release_mem_region(0x9000f00, 0x100);
	EXPECT_EQ(iomem_resource.child, nullptr);
}

TEST_F(devres, releasing_a_region_nobody_holds_warns)
{
	release_mem_region(0x1000, 0x10);
	EXPECT_NE(klog().find("Trying to free nonexistent resource <0000000000001000-000000000000100f>"),
		  std::string::npos);
}

TEST_F(devres, port_cookies_lie_in_the_port_window)
{
	void *p = devm_ioport_map(&dev, 0x1000020, 8);
	EXPECT_EQ((unsigned long)p, PCI_IOBASE + 0x20);
	devm_ioport_unmap(&dev, p);
	EXPECT_EQ(devres_release_all(&dev), 0);
	zorka_test::expect_warnings w;
	devm_ioport_unmap(&dev, p);
	EXPECT_EQ(w.count(), 1);
}

// ---- PCI BARs ----

class pci : public ::testing::Test {
protected:
	pci_dev pdev{};

	void SetUp() override
	{
		mmu = {};
		pdev.dev.init_name = "0000:00:01.0";
		device_initialize(&pdev.dev);
		bar(0, 0x10000000, 0x1000, IORESOURCE_MEM);
		bar(1, 0x1000, 0x100, IORESOURCE_IO);
		bar(3, 0x10100000, 0x4000, IORESOURCE_MEM);
		klog_clear();
	}
	void TearDown() override
	{
		devres_release_all(&pdev.dev);
		EXPECT_EQ(iomem_resource.child, nullptr);
		EXPECT_EQ(ioport_resource.child, nullptr);
	}
	void bar(int i, resource_size_t start, resource_size_t len, unsigned long flags)
	{
		pdev.resource[i] = mem_res(start, len, nullptr, flags);
	}
	void manage()
	{
		auto *dr = (pci_devres *)devres_alloc(pcim_release, sizeof(pci_devres), GFP_KERNEL);
		devres_add(&pdev.dev, dr);
		pdev.is_managed = 1;
	}
	unsigned long region_mask()
	{
		return ((pci_devres *)devres_find(&pdev.dev, pcim_release, nullptr, nullptr))->region_mask;
	}
};

TEST_F(pci, iomap_range_by_kind_offset_and_length)
{
	// Offset at the end of the BAR, a BAR past the table, an empty BAR.
	EXPECT_EQ(pci_iomap_range(&pdev, 0, 0x1000, 0), nullptr);
	EXPECT_EQ(pci_iomap_range(&pdev, 17, 0, 0), nullptr);
	EXPECT_EQ(pci_iomap(&pdev, 2, 0), nullptr);
	// Ports: a cookie, even write-combining refuses them.
	EXPECT_EQ((unsigned long)pci_iomap_range(&pdev, 1, 0x10, 0), PCI_IOBASE + 0x1010);
	EXPECT_EQ(pci_iomap_wc(&pdev, 1, 0), nullptr);
	// Memory: offset and a shorter maxlen apply; a longer one is ignored.
	auto a = (unsigned long)pci_iomap_range(&pdev, 3, 0x1000, 0x800);
	auto b = (unsigned long)pci_iomap_range(&pdev, 3, 0x1000, 0x100000);
	auto c = (unsigned long)pci_iomap_wc(&pdev, 0, 0);
	EXPECT_EQ(mmu.live[a], std::make_pair((phys_addr_t)0x10101000, (u64)PROT_DEVICE_nGnRE));
	EXPECT_EQ(mmu.sizes[a], 0x800u);
	EXPECT_EQ(mmu.sizes[b], 0x3000u);
	EXPECT_EQ(mmu.live[c].second, (u64)PROT_NORMAL_NC);
	pci_iounmap(&pdev, (void *)(PCI_IOBASE + 0x1010)); // nothing to undo
	pci_iounmap(&pdev, (void *)(a + 0x10));          // unmapped at its page
	EXPECT_EQ(mmu.unmapped, (std::vector<unsigned long>{ a }));
	pci_iounmap(&pdev, (void *)b);
	pci_iounmap(&pdev, (void *)c);
}

TEST_F(pci, a_bar_is_mapped_once_and_unmapped_at_detach)
{
	void *first = pcim_iomap(&pdev, 0, 0);
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(pcim_iomap(&pdev, 0, 0), nullptr);
	EXPECT_EQ(pcim_iomap_table(&pdev)[0], first);
	void *port = pcim_iomap(&pdev, 1, 0);
	EXPECT_EQ(devres_release_all(&pdev.dev), 1); // the one table
	EXPECT_EQ(mmu.unmapped, (std::vector<unsigned long>{ (unsigned long)first }));
	(void)port;
}

TEST_F(pci, unmapping_an_unknown_address_warns)
{
	zorka_test::expect_warnings w;
	pcim_iounmap(&pdev, (void *)0x7000);
	EXPECT_EQ(w.count(), 1);
}

TEST_F(pci, iomap_regions_undoes_earlier_bars_on_failure)
{
	// BAR 2 is empty: BAR 0 is unmapped and released again.
	EXPECT_EQ(pcim_iomap_regions(&pdev, 0b101, "drv"), -EINVAL);
	EXPECT_EQ(mmu.live.size(), 0u);
	EXPECT_EQ(mmu.unmapped.size(), 1u);
	EXPECT_EQ(iomem_resource.child, nullptr);
	EXPECT_EQ(pcim_iomap_table(&pdev)[0], nullptr);

	// A busy region stops it too, with its message.
	resource *other = request_mem_region(0x10100000, 0x10, "other");
	EXPECT_EQ(pcim_iomap_regions(&pdev, 0b1001, "drv"), -EBUSY);
	EXPECT_NE(klog().find("0000:00:01.0: BAR 3: can't reserve [mem 0x10100000-0x10103fff]"),
		  std::string::npos) << klog();
	EXPECT_EQ(iomem_resource.child, other);
	release_mem_region(0x10100000, 0x10);

	// A mapping failure gives back that BAR's region and the earlier ones.
	mmu.fail = true;
	EXPECT_EQ(pcim_iomap_regions(&pdev, 0b1001, "drv"), -ENOMEM);
	mmu.fail = false;
	EXPECT_EQ(iomem_resource.child, nullptr);

	EXPECT_EQ(pcim_iomap_regions(&pdev, 0b1011, "drv"), 0);
	pcim_iounmap_regions(&pdev, 0b1011);
	EXPECT_EQ(iomem_resource.child, nullptr);
	EXPECT_EQ(ioport_resource.child, nullptr);
	EXPECT_TRUE(mmu.live.empty());
}

TEST_F(pci, request_all_takes_the_other_bars_and_managed_devices_track_them)
{
	manage();
	EXPECT_EQ(pcim_iomap_regions_request_all(&pdev, 0b1, "drv"), 0);
	// BAR 0 mapped; BARs 1 and 3 requested (2, 4, 5 are empty).
	EXPECT_EQ(region_mask(), 0b1011ul);
	EXPECT_NE(ioport_resource.child, nullptr);
	pci_release_selected_regions(&pdev, 0b1010);
	EXPECT_EQ(region_mask(), 0b1ul);

	// A failed mapping releases the other BARs it requested.
	pcim_iounmap_regions(&pdev, 0b1);
	mmu.fail = true;
	EXPECT_EQ(pcim_iomap_regions_request_all(&pdev, 0b1000, "drv"), -ENOMEM);
	mmu.fail = false;
	EXPECT_EQ(region_mask(), 0ul);
	EXPECT_EQ(iomem_resource.child, nullptr);
	EXPECT_EQ(ioport_resource.child, nullptr);

	// Detach releases whatever the managed device still holds.
	EXPECT_EQ(pci_request_selected_regions(&pdev, 0b1011, "drv"), 0);
	EXPECT_EQ(region_mask(), 0b1011ul);
}

} // namespace
