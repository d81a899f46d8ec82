// Interrupt domains: registration and names, translation, mapping and
// lookup through the linear and tree reverse maps, and hierarchies
// (allocation, trimming, activation, push and pop).
#include <gtest/gtest.h>

#include "host_test.h"

#include <zorka/err.h>
#include <zorka/errno.h>
#include <zorka/interrupt.h>
#include <zorka/radix-tree.h>
#include <zorka/irqdomain.h>
#include <zorka/of.h>
#include <zorka/rcupdate.h>

#include <string>

using namespace zorka;
using zorka_test::klog;
using zorka_test::klog_clear;

namespace {

int plain_map(irq_domain *, unsigned int virq, irq_hw_number_t)
{
	irq_set_chip_and_handler(virq, &dummy_irq_chip, handle_simple_irq);
	return 0;
}

constexpr irq_domain_ops make_plain_ops()
{
	irq_domain_ops ops{};
	ops.map = plain_map;
	ops.xlate = irq_domain_xlate_twocell;
	return ops;
}
constinit const irq_domain_ops plain_ops = make_plain_ops();

struct irqdomain : ::testing::Test {
	static void SetUpTestSuite()
	{
		zorka_test::setup_host_per_cpu_areas();
		static const bool nodes_ready = (radix_tree_init(), true);
		(void)nodes_ready;
		set_cpu_possible(0, true);
		set_cpu_online(0, true);
		early_irq_init();
	}
	void TearDown() override { rcu_barrier(); }
};

// First in the file: the unnamed-domain counter starts at 1.
TEST_F(irqdomain, unnamed_domains_are_numbered_in_order)
{
	klog_clear();
	irq_domain *d[3];
	for (auto &x : d)
		x = irq_domain_create_linear(nullptr, 4, &plain_ops, nullptr);
	EXPECT_STREQ(d[0]->name, "unknown-1");
	EXPECT_STREQ(d[1]->name, "unknown-2");
	EXPECT_STREQ(d[2]->name, "unknown-3");
	EXPECT_EQ(klog().find("Invalid fwnode type"), std::string::npos);
	for (auto &x : d)
		irq_domain_remove(x);
}

TEST_F(irqdomain, node_of_another_kind_is_reported_and_numbered)
{
	klog_clear();
	fwnode_handle other = {};
	irq_domain *d = irq_domain_create_linear(&other, 4, &plain_ops, nullptr);
	EXPECT_EQ(std::string(d->name).rfind("unknown-", 0), 0u);
	EXPECT_NE(klog().find("irq: Invalid fwnode type for irqdomain"), std::string::npos);
	irq_domain_remove(d);
}

TEST_F(irqdomain, device_tree_path_becomes_a_colon_name)
{
	device_node root = {}, soc = {}, intc = {};
	root.full_name = "/";
	soc.full_name = "soc";
	soc.parent = &root;
	intc.full_name = "intc@8000000";
	intc.parent = &soc;
	of_node_init(&root);
	of_node_init(&soc);
	of_node_init(&intc);
	irq_domain *d = irq_domain_create_tree(of_fwnode_handle(&intc), &plain_ops, nullptr);
	EXPECT_STREQ(d->name, ":soc:intc@8000000");
	EXPECT_EQ(d->fwnode, &intc.fwnode);
	EXPECT_TRUE(intc.fwnode.flags & FWNODE_FLAG_INITIALIZED);
	irq_fwspec spec = {};
	spec.fwnode = &intc.fwnode;
	EXPECT_EQ(irq_find_matching_fwspec(&spec, DOMAIN_BUS_ANY), d);
	irq_domain_remove(d);
	EXPECT_FALSE(intc.fwnode.flags & FWNODE_FLAG_INITIALIZED);
}

TEST_F(irqdomain, named_fwnode_names_a_copy)
{
	fwnode_handle *fw = irq_domain_alloc_named_id_fwnode("gic", 3);
	irq_domain *d = irq_domain_create_tree(fw, &plain_ops, nullptr);
	EXPECT_STREQ(d->name, "gic-3");
	EXPECT_TRUE(d->flags & IRQ_DOMAIN_NAME_ALLOCATED);
	irq_domain_remove(d);
	irq_domain_free_fwnode(fw);
}

TEST_F(irqdomain, bus_token_renames_once)
{
	irq_domain *d = irq_domain_create_linear(nullptr, 4, &plain_ops, nullptr);
	const char *name = d->name;
	irq_domain_update_bus_token(d, DOMAIN_BUS_ANY);
	EXPECT_EQ(d->name, name); // same token: not even a new name
	std::string expect = std::string(name) + "-1";
	irq_domain_update_bus_token(d, DOMAIN_BUS_WIRED);
	EXPECT_EQ(std::string(d->name), expect);
	irq_domain_remove(d);
}

TEST_F(irqdomain, translations)
{
	unsigned long hw;
	unsigned int type;
	const u32 two[] = {7, 0x104};
	EXPECT_EQ(irq_domain_xlate_twocell(nullptr, nullptr, two, 2, &hw, &type), 0);
	EXPECT_EQ(hw, 7ul);
	EXPECT_EQ(type, 4u);
	{
		zorka_test::expect_warnings w;
		EXPECT_EQ(irq_domain_xlate_twocell(nullptr, nullptr, two, 1, &hw, &type), -EINVAL);
		EXPECT_EQ(w.count(), 1);
	}
	EXPECT_EQ(irq_domain_xlate_onetwocell(nullptr, nullptr, two, 1, &hw, &type), 0);
	EXPECT_EQ(type, IRQ_TYPE_NONE);
	irq_fwspec spec = {};
	spec.param_count = 2;
	spec.param[0] = 9;
	spec.param[1] = 0x108;
	EXPECT_EQ(irq_domain_translate_twocell(nullptr, &spec, &hw, &type), 0);
	EXPECT_EQ(hw, 9ul);
	EXPECT_EQ(type, 8u);
	EXPECT_EQ(irq_domain_translate_onecell(nullptr, &spec, &hw, &type), 0);
	EXPECT_EQ(type, IRQ_TYPE_NONE);
}

TEST_F(irqdomain, mapping_is_created_once_and_disposed)
{
	irq_domain *d = irq_domain_create_linear(nullptr, 8, &plain_ops, nullptr);
	unsigned int virq = irq_create_mapping(d, 3);
	ASSERT_NE(virq, 0u);
	EXPECT_EQ(irq_create_mapping(d, 3), virq);
	EXPECT_EQ(irq_find_mapping(d, 3), virq);
	EXPECT_EQ(irq_find_mapping(d, 4), 0u);
	EXPECT_EQ(d->mapcount, 1u);
	EXPECT_EQ(irq_get_irq_data(virq)->hwirq, 3ul);
	EXPECT_FALSE(irq_check_status_bit(virq, IRQ_NOREQUEST));
	irq_dispose_mapping(virq);
	EXPECT_EQ(irq_find_mapping(d, 3), 0u);
	EXPECT_EQ(d->mapcount, 0u);
	EXPECT_EQ(irq_to_desc(virq), nullptr);
	irq_domain_remove(d);
}

TEST_F(irqdomain, hwirq_at_revmap_size_uses_the_tree)
{
	irq_domain *d = __irq_domain_add(nullptr, 4, 16, 0, &plain_ops, nullptr);
	unsigned int below = irq_create_mapping(d, 3);
	unsigned int at = irq_create_mapping(d, 4);
	ASSERT_NE(below, 0u);
	ASSERT_NE(at, 0u);
	EXPECT_NE(d->revmap[3], nullptr);
	EXPECT_NE(radix_tree_lookup(&d->revmap_tree, 4), nullptr);
	EXPECT_EQ(irq_find_mapping(d, 4), at);
	{
		zorka_test::expect_warnings w;
		int v = irq_alloc_desc(0);
		EXPECT_EQ(irq_domain_associate(d, (unsigned int)v, 16), -EINVAL); // too large
		irq_free_desc((unsigned int)v);
	}
	irq_dispose_mapping(at);
	irq_dispose_mapping(below);
	irq_domain_remove(d);
}

TEST_F(irqdomain, fwspec_mapping_and_type_mismatch)
{
	device_node node = {};
	node.full_name = "ctl";
	of_node_init(&node);
	irq_domain *d = irq_domain_create_linear(of_fwnode_handle(&node), 16, &plain_ops, nullptr);
	irq_fwspec spec = {};
	spec.fwnode = of_fwnode_handle(&node);
	spec.param_count = 2;
	spec.param[0] = 5;
	spec.param[1] = IRQ_TYPE_LEVEL_HIGH;
	unsigned int virq = irq_create_fwspec_mapping(&spec);
	ASSERT_NE(virq, 0u);
	EXPECT_EQ(irq_get_trigger_type(virq), IRQ_TYPE_LEVEL_HIGH);
	EXPECT_EQ(irq_create_fwspec_mapping(&spec), virq);
	spec.param[1] = IRQ_TYPE_NONE;
	EXPECT_EQ(irq_create_fwspec_mapping(&spec), virq);
	klog_clear();
	spec.param[1] = IRQ_TYPE_EDGE_RISING;
	EXPECT_EQ(irq_create_fwspec_mapping(&spec), 0u);
	EXPECT_NE(klog().find("irq: type mismatch, failed to map hwirq-5"), std::string::npos);
	irq_dispose_mapping(virq);
	irq_domain_remove(d);
}

// ---- hierarchies: a root and a stacked domain ----

struct level_ops_state {
	int activate_calls = 0;
	int deactivate_calls = 0;
	bool fail_activate = false;
	bool trim = false;
	// A domain pushed on top of an existing interrupt fills its own
	// level only.
	bool own_level_only = false;
};

level_ops_state root_state, mid_state, top_state;

void nop(irq_data *) {}
int root_retrigger(irq_data *) { return 1; }

constexpr irq_chip make_chip(const char *name, bool retrigger)
{
	irq_chip c{};
	c.name = name;
	c.irq_mask = nop;
	c.irq_unmask = nop;
	c.irq_eoi = nop;
	c.irq_retrigger = retrigger ? root_retrigger : nullptr;
	return c;
}
constinit const irq_chip root_chip = make_chip("root-chip", true);
constinit const irq_chip mid_chip = make_chip("mid-chip", false);
constinit const irq_chip top_chip = make_chip("top-chip", false);

level_ops_state *state_of(irq_domain *d) { return (level_ops_state *)d->host_data; }

int h_alloc(irq_domain *d, unsigned int virq, unsigned int nr, void *arg)
{
	auto *hw = (unsigned long *)arg;
	const irq_chip *chip = state_of(d) == &root_state ? &root_chip
			       : state_of(d) == &mid_state ? &mid_chip
							   : &top_chip;
	// A trimming domain ends the hierarchy: it asks no parent.
	if (d->parent && !state_of(d)->trim && !state_of(d)->own_level_only) {
		int ret = irq_domain_alloc_irqs_parent(d, virq, nr, arg);
		if (ret)
			return ret;
	}
	for (unsigned int i = 0; i < nr; i++) {
		if (state_of(d)->trim) {
			irq_domain_disconnect_hierarchy(d, virq + i);
			continue;
		}
		irq_domain_set_hwirq_and_chip(d, virq + i, *hw + i, chip, nullptr);
		if (!d->parent || state_of(d) == &top_state)
			__irq_set_handler(virq + i, handle_edge_irq, 0, nullptr);
	}
	return 0;
}

void h_free(irq_domain *d, unsigned int virq, unsigned int nr) { irq_domain_free_irqs_common(d, virq, nr); }

int h_activate(irq_domain *d, irq_data *, bool)
{
	state_of(d)->activate_calls++;
	return state_of(d)->fail_activate ? -ENOSPC : 0;
}

void h_deactivate(irq_domain *d, irq_data *) { state_of(d)->deactivate_calls++; }

constexpr irq_domain_ops make_h_ops(bool with_free)
{
	irq_domain_ops ops{};
	ops.alloc = h_alloc;
	ops.free = with_free ? h_free : nullptr;
	ops.activate = h_activate;
	ops.deactivate = h_deactivate;
	return ops;
}
constinit const irq_domain_ops h_ops = make_h_ops(true);
constinit const irq_domain_ops h_ops_nofree = make_h_ops(false);

struct hierarchy : irqdomain {
	irq_domain *root = nullptr, *mid = nullptr, *top = nullptr;
	void SetUp() override
	{
		root_state = {};
		mid_state = {};
		top_state = {};
		root = irq_domain_create_tree(nullptr, &h_ops, &root_state);
		mid = irq_domain_create_hierarchy(root, 0, 0, nullptr, &h_ops, &mid_state);
		top = irq_domain_create_hierarchy(mid, 0, 0, nullptr, &h_ops, &top_state);
	}
	void TearDown() override
	{
		irq_domain_remove(top);
		irq_domain_remove(mid);
		irq_domain_remove(root);
		irqdomain::TearDown();
	}
};

TEST_F(hierarchy, root_has_no_parent_to_allocate_from)
{
	unsigned long hw = 1;
	EXPECT_EQ(irq_domain_alloc_irqs_parent(root, 1, 1, &hw), -ENOSYS);
}

TEST_F(hierarchy, three_levels_map_and_free)
{
	unsigned long hw = 40;
	int virq = irq_domain_alloc_irqs(top, 2, -1, &hw);
	ASSERT_GT(virq, 0);
	irq_data *d = irq_get_irq_data((unsigned int)virq);
	EXPECT_EQ(d->domain, top);
	EXPECT_EQ(d->parent_data->domain, mid);
	EXPECT_EQ(d->parent_data->parent_data->domain, root);
	EXPECT_EQ(d->parent_data->parent_data->parent_data, nullptr);
	EXPECT_EQ(irq_find_mapping(root, 41), (unsigned int)virq + 1);
	EXPECT_EQ(irq_find_mapping(top, 40), (unsigned int)virq);
	EXPECT_EQ(root->mapcount, 2u);
	EXPECT_EQ(irq_domain_get_irq_data(mid, (unsigned int)virq), d->parent_data);
	// The outermost chip has no retrigger: the root's is found.
	EXPECT_EQ(irq_chip_retrigger_hierarchy(d), 1);
	irq_domain_free_irqs((unsigned int)virq, 2);
	EXPECT_EQ(root->mapcount, 0u);
	EXPECT_EQ(irq_find_mapping(root, 41), 0u);
	EXPECT_EQ(irq_to_desc((unsigned int)virq), nullptr);
}

TEST_F(hierarchy, trim_marker_ends_the_chain_above_it)
{
	klog_clear();
	mid_state.trim = true;
	unsigned long hw = 7;
	int virq = irq_domain_alloc_irqs(top, 1, -1, &hw);
	ASSERT_GT(virq, 0);
	irq_data *d = irq_get_irq_data((unsigned int)virq);
	EXPECT_EQ(d->domain, top);
	EXPECT_EQ(d->parent_data, nullptr);
	std::string msg = "irq: IRQ" + std::to_string(virq) + ": trimming hierarchy from " + mid->name;
	EXPECT_NE(klog().find(msg), std::string::npos);
	irq_domain_free_irqs((unsigned int)virq, 1);
}

TEST_F(hierarchy, failed_middle_activation_rolls_the_root_back)
{
	unsigned long hw = 3;
	int virq = irq_domain_alloc_irqs(top, 1, -1, &hw);
	ASSERT_GT(virq, 0);
	mid_state.fail_activate = true;
	irq_data *d = irq_get_irq_data((unsigned int)virq);
	EXPECT_EQ(irq_domain_activate_irq(d, false), -ENOSPC);
	EXPECT_EQ(root_state.activate_calls, 1);
	EXPECT_EQ(root_state.deactivate_calls, 1);
	EXPECT_EQ(top_state.activate_calls, 0);
	EXPECT_FALSE(irqd_is_activated(d));
	mid_state.fail_activate = false;
	EXPECT_EQ(irq_domain_activate_irq(d, false), 0);
	EXPECT_TRUE(irqd_is_activated(d));
	EXPECT_EQ(top_state.activate_calls, 1);
	irq_domain_deactivate_irq(d);
	EXPECT_EQ(top_state.deactivate_calls, 1);
	irq_domain_free_irqs((unsigned int)virq, 1);
}

irqreturn_t handled(int, void *) { return IRQ_HANDLED; }

TEST_F(hierarchy, push_onto_a_requested_line_is_busy)
{
	unsigned long hw = 9;
	int virq = irq_domain_alloc_irqs(mid, 1, -1, &hw);
	ASSERT_GT(virq, 0);
	ASSERT_EQ(request_irq((unsigned int)virq, handled, 0, "busy", this), 0);
	{
		zorka_test::expect_warnings w;
		EXPECT_EQ(irq_domain_push_irq(top, virq, &hw), -EBUSY);
		EXPECT_EQ(w.count(), 1);
	}
	EXPECT_EQ(irq_get_irq_data((unsigned int)virq)->domain, mid);
	free_irq((unsigned int)virq, this);

	// Without an action the push adds the top level, and pop removes it.
	top_state.own_level_only = true;
	EXPECT_EQ(irq_domain_push_irq(top, virq, &hw), 0);
	irq_data *d = irq_get_irq_data((unsigned int)virq);
	EXPECT_EQ(d->domain, top);
	EXPECT_EQ(d->parent_data->domain, mid);
	EXPECT_EQ(irq_find_mapping(mid, 9), (unsigned int)virq);
	EXPECT_EQ(irq_domain_pop_irq(top, virq), 0);
	EXPECT_EQ(irq_get_irq_data((unsigned int)virq)->domain, mid);
	EXPECT_EQ(irq_find_mapping(mid, 9), (unsigned int)virq);
	irq_domain_free_irqs((unsigned int)virq, 1);
}

TEST_F(hierarchy, free_without_free_operation_warns_and_keeps_all)
{
	irq_domain *bare = irq_domain_create_tree(nullptr, &h_ops_nofree, &top_state);
	unsigned long hw = 11;
	int virq = irq_domain_alloc_irqs(bare, 1, -1, &hw);
	ASSERT_GT(virq, 0);
	{
		zorka_test::expect_warnings w;
		klog_clear();
		irq_domain_free_irqs((unsigned int)virq, 1);
		EXPECT_EQ(w.count(), 1);
	}
	EXPECT_NE(irq_to_desc((unsigned int)virq), nullptr);
	EXPECT_EQ(irq_find_mapping(bare, 11), (unsigned int)virq);
}

} // namespace
