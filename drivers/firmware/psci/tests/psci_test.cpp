// PSCI and SMCCC set-up against a scripted firmware: the conduit from the
// node's "method", the version checks, the feature probes and what they
// install, and the mappings of firmware answers.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "host_test.h"

#include <asm/smp_plat.h>
#include <zorka/arm-smccc.h>
#include <zorka/errno.h>
#include <zorka/of.h>
#include <zorka/psci.h>
#include <zorka/reboot.h>

using namespace zorka;

namespace {

// A PSCI node with the given properties (values as raw bytes).
struct node {
	std::map<std::string, std::string> props;
	std::vector<property> storage;
	std::vector<std::string> names;
	device_node np = {};

	device_node *build()
	{
		storage.resize(props.size());
		names.reserve(props.size());
		size_t i = 0;
		property *prev = nullptr;
		for (auto &[k, v] : props) {
			names.push_back(k);
			storage[i] = {names.back().data(), (int)v.size(), v.data(), nullptr};
			if (prev)
				prev->next = &storage[i];
			else
				np.properties = &storage[i];
			prev = &storage[i++];
		}
		np.name = "psci";
		np.full_name = "psci";
		return &np;
	}
};

std::string str(const char *s)
{
	return std::string(s, strlen(s) + 1);
}

std::string be32(u32 v)
{
	return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
}

// A firmware that answers from a table of (function id -> a0), -1 otherwise,
// and records the conduit and calls.
struct firmware {
	std::map<unsigned long, unsigned long> answers;
	std::vector<std::pair<int, unsigned long>> calls;

	firmware()
	{
		zorka_test::set_firmware([this](int conduit, std::array<unsigned long, 8> a) {
			calls.push_back({conduit, a[0]});
			auto it = answers.find(a[0]);
			return std::array<unsigned long, 4>{
				it == answers.end() ? (unsigned long)-1 : it->second, 0, 0, 0};
		});
	}
	~firmware() { zorka_test::set_firmware(nullptr); }
};

struct psci_test : ::testing::Test {
	void SetUp() override
	{
		psci_reset_for_test();
		zorka_test::klog_clear();
	}
	void TearDown() override { psci_reset_for_test(); }
};

} // namespace

TEST_F(psci_test, method_chooses_the_conduit)
{
	struct {
		const char *method; // nullptr: no property
		int len_cut;	    // bytes cut from the end (drops the NUL)
		int conduit;	    // expected conduit, 0: none
		int result;
		const char *message;
	} cases[] = {
		{"hvc", 0, 2, 0, nullptr},
		{"smc", 0, 1, 0, nullptr},
		{"HVC", 0, 0, -EINVAL, "psci: invalid \"method\" property: HVC"},
		{"svc", 0, 0, -EINVAL, "psci: invalid \"method\" property: svc"},
		{"hvc", 1, 0, -ENXIO, "psci: missing \"method\" property"},
		{"", 1, 0, -ENXIO, "psci: missing \"method\" property"},
		{nullptr, 0, 0, -ENXIO, "psci: missing \"method\" property"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.method ? c.method : "(none)");
		psci_reset_for_test();
		zorka_test::klog_clear();
		firmware fw;
		fw.answers[PSCI_0_2_FN_PSCI_VERSION] = PSCI_VERSION(0, 2);
		fw.answers[PSCI_0_2_FN_MIGRATE_INFO_TYPE] = PSCI_0_2_TOS_MP;
		node n;
		if (c.method) {
			std::string v = str(c.method);
			n.props["method"] = v.substr(0, v.size() - c.len_cut);
		}
		EXPECT_EQ(psci_0_2_init(n.build()), c.result);
		if (c.conduit) {
			ASSERT_FALSE(fw.calls.empty());
			EXPECT_EQ(fw.calls[0].first, c.conduit);
			EXPECT_NE(psci_ops.cpu_on, nullptr);
		} else {
			EXPECT_TRUE(fw.calls.empty());
			EXPECT_EQ(psci_ops.cpu_on, nullptr);
		}
		EXPECT_NE(zorka_test::klog().find("psci: probing for conduit method from DT."),
			  std::string::npos);
		if (c.message)
			EXPECT_NE(zorka_test::klog().find(c.message), std::string::npos) << zorka_test::klog();
	}
}

TEST_F(psci_test, old_firmware_under_a_new_compatible_is_refused)
{
	firmware fw;
	fw.answers[PSCI_0_2_FN_PSCI_VERSION] = 1;
	node n;
	n.props["method"] = str("smc");
	EXPECT_EQ(psci_0_2_init(n.build()), -EINVAL);
	EXPECT_NE(zorka_test::klog().find("psci: Conflicting PSCI version detected."), std::string::npos);
	EXPECT_EQ(psci_ops.cpu_on, nullptr);
	EXPECT_EQ(pm_power_off, nullptr);
}

TEST_F(psci_test, version_0_1_takes_its_ids_from_the_node)
{
	firmware fw;
	fw.answers[0x95c1ba5e] = 0;
	node n;
	n.props["method"] = str("hvc");
	n.props["cpu_on"] = be32(0x95c1ba5e);
	n.props["cpu_off"] = be32(0x95c1ba5f);
	EXPECT_EQ(psci_0_1_init(n.build()), 0);
	EXPECT_NE(zorka_test::klog().find("psci: Using PSCI v0.1 Function IDs from DT"), std::string::npos);
	EXPECT_EQ(psci_ops.get_version(), PSCI_VERSION(0, 1));
	EXPECT_EQ(psci_ops.cpu_suspend, nullptr);
	EXPECT_EQ(psci_ops.migrate, nullptr);
	EXPECT_EQ(psci_ops.affinity_info, nullptr);
	EXPECT_EQ(get_psci_0_1_function_ids().cpu_off, 0x95c1ba5fu);
	EXPECT_EQ(psci_ops.cpu_on(1, 0x40000000), 0);
	EXPECT_EQ(fw.calls.back().second, 0x95c1ba5eul);
	EXPECT_EQ(psci_ops.cpu_off(0), -EOPNOTSUPP); // the firmware answers -1
	EXPECT_EQ(pm_power_off, nullptr);	     // no power-off under 0.1
}

TEST_F(psci_test, status_codes_become_errors)
{
	struct {
		int status, err;
	} cases[] = {{0, 0}, {-1, -EOPNOTSUPP}, {-2, -EINVAL}, {-3, -EPERM}, {-4, -EINVAL},
		     {-5, -EINVAL}, {-6, -EINVAL}, {-7, -EINVAL}, {-8, -EINVAL}, {-9, -EINVAL},
		     {1, -EINVAL}};
	for (auto &c : cases)
		EXPECT_EQ(psci_status_to_errno(c.status), c.err) << c.status;
}

TEST_F(psci_test, version_1_0_probes_features)
{
	firmware fw;
	fw.answers[PSCI_0_2_FN_PSCI_VERSION] = PSCI_VERSION(1, 1);
	fw.answers[PSCI_0_2_FN_MIGRATE_INFO_TYPE] = PSCI_0_2_TOS_UP_NO_MIGRATE;
	fw.answers[PSCI_0_2_FN64_MIGRATE_INFO_UP_CPU] = 0x123456; // no CPU has it
	fw.answers[PSCI_1_0_FN_PSCI_FEATURES] = 0;
	fw.answers[ARM_SMCCC_VERSION_FUNC_ID] = ARM_SMCCC_VERSION_1_1;
	fw.answers[PSCI_0_2_FN64_CPU_ON] = (unsigned long)-4;
	fw.answers[PSCI_1_0_FN_SET_SUSPEND_MODE] = 0;
	node n;
	n.props["method"] = str("smc");
	EXPECT_EQ(psci_1_0_init(n.build()), 0);
	const std::string &log = zorka_test::klog();
	EXPECT_NE(log.find("psci: PSCIv1.1 detected in firmware."), std::string::npos);
	EXPECT_NE(log.find("psci: Trusted OS resident on physical CPU 0x123456"), std::string::npos);
	EXPECT_FALSE(psci_tos_resident_on(0));
	EXPECT_NE(log.find("psci: SMC Calling Convention v1.1"), std::string::npos);
	EXPECT_EQ(arm_smccc_1_1_get_conduit(), SMCCC_CONDUIT_SMC);
	EXPECT_EQ(arm_smccc_get_version(), ARM_SMCCC_VERSION_1_1);
	EXPECT_EQ(psci_ops.cpu_on(1, 0x40000000), -EINVAL); // ALREADY_ON
	EXPECT_NE(pm_power_off, nullptr);

	// The CPU_SUSPEND feature word (0 here) keeps the 0.2 power-state format.
	EXPECT_TRUE(psci_power_state_is_valid(0x00010000));
	EXPECT_FALSE(psci_power_state_is_valid(0x04000000));
	EXPECT_FALSE(psci_has_osi_support());
}

TEST_F(psci_test, extended_power_state_format_and_osi)
{
	firmware fw;
	fw.answers[PSCI_0_2_FN_PSCI_VERSION] = PSCI_VERSION(1, 0);
	fw.answers[PSCI_0_2_FN_MIGRATE_INFO_TYPE] = PSCI_0_2_TOS_MP;
	fw.answers[PSCI_1_0_FN_PSCI_FEATURES] = 3; // OSI and the extended format
	fw.answers[PSCI_1_0_FN_SET_SUSPEND_MODE] = 0;
	fw.answers[PSCI_0_2_FN64_CPU_SUSPEND] = 0;
	node n;
	n.props["method"] = str("hvc");
	EXPECT_EQ(psci_1_0_init(n.build()), 0);
	EXPECT_NE(zorka_test::klog().find("psci: OSI mode supported."), std::string::npos);
	// Platform-coordinated mode is asked for at once.
	bool asked = false;
	for (auto &c : fw.calls)
		asked |= c.second == PSCI_1_0_FN_SET_SUSPEND_MODE;
	EXPECT_TRUE(asked);
	EXPECT_TRUE(psci_power_state_is_valid(0x40000000));
	EXPECT_TRUE(psci_power_state_is_valid(0x00010000));
	EXPECT_FALSE(psci_power_state_is_valid(0x80000000));
	// A standby state goes straight to the firmware.
	EXPECT_EQ(psci_cpu_suspend_enter(0x00010000), 0);
	EXPECT_EQ(fw.calls.back().second, PSCI_0_2_FN64_CPU_SUSPEND);
}

TEST(smccc, conduit_calls_and_hypervisor_services)
{
	psci_reset_for_test();
	// Version 1.0: no conduit, no instruction issued.
	arm_smccc_version_init(ARM_SMCCC_VERSION_1_0, SMCCC_CONDUIT_HVC);
	{
		firmware fw;
		EXPECT_EQ((long)smccc_conduit_call(ARM_SMCCC_ARCH_FEATURES_FUNC_ID).a0, -1L);
		EXPECT_TRUE(fw.calls.empty());
	}
	// A KVM host: the UID matches, the feature words fill the bitmap.
	{
		zorka_test::set_firmware([](int conduit, std::array<unsigned long, 8> a) {
			if (a[0] == ARM_SMCCC_VENDOR_HYP_CALL_UID_FUNC_ID)
				return std::array<unsigned long, 4>{0xB66FB428, 0xE911C52E, 0x564BCAA9, 0x743A004D};
			if (a[0] == ARM_SMCCC_VENDOR_HYP_KVM_FEATURES_FUNC_ID)
				return std::array<unsigned long, 4>{0x3, 0, 0, 0x80000000};
			return std::array<unsigned long, 4>{(unsigned long)-1, 0, 0, 0};
		});
		arm_smccc_version_init(ARM_SMCCC_VERSION_1_1, SMCCC_CONDUIT_HVC);
		zorka_test::klog_clear();
		kvm_init_hyp_services();
		EXPECT_TRUE(kvm_arm_hyp_service_available(0));
		EXPECT_TRUE(kvm_arm_hyp_service_available(1));
		EXPECT_FALSE(kvm_arm_hyp_service_available(2));
		EXPECT_TRUE(kvm_arm_hyp_service_available(127));
		EXPECT_FALSE(kvm_arm_hyp_service_available(128));
		EXPECT_NE(zorka_test::klog().find("smccc: KVM: hypervisor services detected "
						  "(0x80000000 0x00000000 0x00000000 0x00000003)"),
			  std::string::npos);
		zorka_test::set_firmware(nullptr);
	}
	arm_smccc_version_init(ARM_SMCCC_VERSION_1_0, SMCCC_CONDUIT_NONE);
}

TEST(smccc, soc_identity_from_version_1_2)
{
	zorka_test::set_firmware([](int, std::array<unsigned long, 8> a) {
		if (a[0] == ARM_SMCCC_ARCH_FEATURES_FUNC_ID)
			return std::array<unsigned long, 4>{0, 0, 0, 0};
		if (a[0] == ARM_SMCCC_ARCH_SOC_ID)
			return std::array<unsigned long, 4>{a[1] == 0 ? 0x3B7F1234UL : 0x2UL, 0, 0, 0};
		return std::array<unsigned long, 4>{(unsigned long)-1, 0, 0, 0};
	});
	// Under 1.1: nothing at all.
	arm_smccc_version_init(ARM_SMCCC_VERSION_1_1, SMCCC_CONDUIT_SMC);
	zorka_test::klog_clear();
	EXPECT_EQ(smccc_soc_init(), 0);
	EXPECT_EQ(zorka_test::klog(), "");

	arm_smccc_version_init(ARM_SMCCC_VERSION_1_2, SMCCC_CONDUIT_SMC);
	EXPECT_EQ(smccc_soc_init(), 0);
	EXPECT_NE(zorka_test::klog().find("SMCCC: SOC_ID: ID = jep106:3b7f:1234 Revision = 0x00000002"),
		  std::string::npos)
		<< zorka_test::klog();
	zorka_test::set_firmware(nullptr);
	arm_smccc_version_init(ARM_SMCCC_VERSION_1_0, SMCCC_CONDUIT_NONE);
}
