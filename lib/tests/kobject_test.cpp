// Kernel objects, sets and events: the shared cases, lifetimes against the
// sysfs tree, the events as user space receives them, and the synthetic and
// injected paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_test.h"

#include <zorka/errno.h>
#include <zorka/kobject.h>
#include <zorka/net/net_namespace.h>
#include <zorka/netlink.h>

#include "kobject_cases.h"

using namespace zorka;

namespace {

std::vector<std::string> history; // releases and received events, in order

// An event as a listener receives it: "action@path", then the variables.
struct datagram {
	std::string header;
	std::vector<std::string> vars;
};

struct capture : netlink_listener {
	std::vector<datagram> got;
	int fail_with = 0;
};

int capture_deliver(netlink_listener *l, sk_buff *skb)
{
	capture *c = static_cast<capture *>(l);
	datagram d;
	const char *p = (const char *)skb->data, *end = p + skb->len;
	bool first = true;
	while (p < end) {
		std::string s(p);
		p += s.size() + 1;
		if (first && s.find('@') != std::string::npos)
			d.header = s;
		else
			d.vars.push_back(s);
		first = false;
	}
	history.push_back("event " + d.header);
	c->got.push_back(d);
	consume_skb(skb);
	return c->fail_with;
}

void ensure_uevent_sockets()
{
	static bool done = [] { return kobject_uevent_init() == 0; }();
	ASSERT_TRUE(done);
}

struct tobj {
	kobject kobj;
	std::string tag;
};

void tobj_release(kobject *k)
{
	tobj *t = container_of(k, tobj, kobj);
	history.push_back("release " + t->tag);
	delete t;
}

const kobj_type tobj_type = [] {
	kobj_type t{};
	t.release = tobj_release;
	return t;
}();

tobj *new_tobj(const std::string &tag)
{
	tobj *t = new tobj{};
	t->tag = tag;
	kobject_init(&t->kobj, &tobj_type);
	return t;
}

bool in_sysfs(kernfs_node *dir, const char *name)
{
	kernfs_node *kn = kernfs_find_and_get_ns(dir ? dir : sysfs_root_kn, name, nullptr);
	kernfs_put(kn);
	return kn != nullptr;
}

// A set with hooks the tests steer.
struct hooks {
	bool filter_out = false;
	const char *name = nullptr;
	std::vector<std::string> add;
	int fail = 0;
} set_hooks;

const kset_uevent_ops test_ops = {
	.filter = [](kset *, kobject *) { return set_hooks.filter_out ? 0 : 1; },
	.name = [](kset *k, kobject *) { return set_hooks.name ? set_hooks.name : kobject_name(&k->kobj); },
	.uevent = [](kset *, kobject *, kobj_uevent_env *env) {
		for (auto &v : set_hooks.add)
			if (int r = add_uevent_var(env, "%s", v.c_str()))
				return r;
		return set_hooks.fail;
	},
};

class kobject_fixture : public ::testing::Test {
protected:
	void SetUp() override
	{
		ensure_uevent_sockets();
		history.clear();
		set_hooks = hooks{};
		listener.group = 1;
		listener.deliver = capture_deliver;
		netlink_add_listener(init_net.uevent_sock->sk, &listener);
		set = kset_create_and_add("bus", &test_ops, nullptr);
		ASSERT_NE(set, nullptr);
		listener.got.clear();
		history.clear();
	}
	void TearDown() override
	{
		kset_unregister(set);
		netlink_remove_listener(init_net.uevent_sock->sk, &listener);
		EXPECT_FALSE(in_sysfs(nullptr, "bus"));
	}

	// Every variable of the last event, in order.
	std::vector<std::string> last_vars() { return listener.got.empty() ? std::vector<std::string>{} : listener.got.back().vars; }

	kset *set = nullptr;
	capture listener;
};

} // namespace

TEST_F(kobject_fixture, last_put_deletes_sends_remove_releases_then_puts_parent)
{
	tobj *p = new_tobj("p"), *c = new_tobj("c");
	p->kobj.kset = set;
	ASSERT_EQ(kobject_add(&p->kobj, nullptr, "parent"), 0);
	ASSERT_EQ(kobject_add(&c->kobj, &p->kobj, "child%d", 1), 0);
	EXPECT_EQ(kref_read(&p->kobj.kref), 2u); // the child holds its parent
	EXPECT_TRUE(in_sysfs(set->kobj.sd, "parent"));
	EXPECT_TRUE(in_sysfs(p->kobj.sd, "child1"));
	ASSERT_EQ(kobject_uevent(&c->kobj, KOBJ_ADD), 0);
	EXPECT_TRUE(c->kobj.state_add_uevent_sent);

	kobject_put(&p->kobj); // the parent stays while its child lives
	EXPECT_EQ(history, std::vector<std::string>{"event add@/bus/parent/child1"});
	kernfs_node *pdir = p->kobj.sd;
	kobject_put(&c->kobj);
	EXPECT_EQ(history, (std::vector<std::string>{"event add@/bus/parent/child1",
						     "event remove@/bus/parent/child1", "release c",
						     "release p"}));
	EXPECT_FALSE(in_sysfs(set->kobj.sd, "parent"));
	(void)pdir;
	// The set lost its member and got its reference back.
	EXPECT_TRUE(list_empty(&set->list));
	EXPECT_EQ(kref_read(&set->kobj.kref), 1u);
}

TEST_F(kobject_fixture, del_sends_one_remove_only_after_add)
{
	tobj *a = new_tobj("a"), *b = new_tobj("b");
	a->kobj.kset = b->kobj.kset = set;
	ASSERT_EQ(kobject_add(&a->kobj, nullptr, "a"), 0);
	ASSERT_EQ(kobject_add(&b->kobj, nullptr, "b"), 0);
	ASSERT_EQ(kobject_uevent(&a->kobj, KOBJ_ADD), 0);
	ASSERT_EQ(kobject_uevent(&a->kobj, KOBJ_REMOVE), 0);
	kobject_del(&a->kobj); // "remove" already sent
	kobject_del(&b->kobj); // never added: nothing sent
	EXPECT_FALSE(a->kobj.state_in_sysfs);
	EXPECT_EQ(listener.got.size(), 2u);
	kobject_put(&a->kobj);
	kobject_put(&b->kobj);
	EXPECT_EQ(history.back(), "release b");
}

TEST_F(kobject_fixture, add_failures_leave_no_membership_or_reference)
{
	tobj *a = new_tobj("a"), *dup = new_tobj("dup"), *nameless = new_tobj("nameless");
	a->kobj.kset = dup->kobj.kset = nameless->kobj.kset = set;
	ASSERT_EQ(kobject_add(&a->kobj, nullptr, "same"), 0);
	unsigned int set_refs = kref_read(&set->kobj.kref);

	{
		zorka_test::expect_warnings w;
		EXPECT_EQ(kobject_add(&nameless->kobj, nullptr, "%s", ""), -EINVAL);
		EXPECT_EQ(w.count(), 1);
	}
	zorka_test::klog_clear();
	EXPECT_EQ(kobject_add(&dup->kobj, nullptr, "same"), -EEXIST);
	EXPECT_NE(zorka_test::klog().find("sysfs: cannot create duplicate filename '/bus/same'"), std::string::npos);
	EXPECT_NE(zorka_test::klog().find("kobject_add_internal failed for same with -EEXIST, don't try to "
					  "register things with the same name in the same directory."),
		  std::string::npos);
	for (tobj *t : {dup, nameless}) {
		EXPECT_EQ(t->kobj.parent, nullptr);
		EXPECT_TRUE(list_empty(&t->kobj.entry));
		EXPECT_FALSE(t->kobj.state_in_sysfs);
	}
	EXPECT_EQ(kref_read(&set->kobj.kref), set_refs);
	kobject_put(&dup->kobj);
	kobject_put(&nameless->kobj);
	kobject_put(&a->kobj);
	EXPECT_EQ(history, (std::vector<std::string>{"release dup", "release nameless", "release a"}));
}

TEST_F(kobject_fixture, failed_attribute_removes_the_directory)
{
	static attribute one = {"one", 0444}, again = {"one", 0444};
	static attribute *attrs[] = {&one, &again, nullptr};
	static kobj_type with_attrs = [] {
		kobj_type t = tobj_type;
		t.default_attrs = attrs;
		return t;
	}();
	tobj *t = new tobj{};
	t->tag = "t";
	zorka_test::klog_clear();
	EXPECT_EQ(kobject_init_and_add(&t->kobj, &with_attrs, &set->kobj, "t"), -EEXIST);
	EXPECT_FALSE(in_sysfs(set->kobj.sd, "t"));
	EXPECT_NE(zorka_test::klog().find("sysfs: cannot create duplicate filename '/bus/t/one'"), std::string::npos);
	kobject_put(&t->kobj);
	EXPECT_EQ(history, std::vector<std::string>{"release t"});
}

TEST_F(kobject_fixture, find_takes_the_first_live_match)
{
	tobj *a = new_tobj("a"), *b = new_tobj("b");
	a->kobj.kset = b->kobj.kset = set;
	ASSERT_EQ(kobject_add(&a->kobj, nullptr, "x"), 0);
	// Same name, another directory, same set.
	ASSERT_EQ(kobject_add(&b->kobj, &a->kobj, "x"), 0);
	kobject *found = kset_find_obj(set, "x");
	EXPECT_EQ(found, &a->kobj);
	kobject_put(found);
	EXPECT_EQ(kset_find_obj(set, "y"), nullptr);

	// A dying first match hides the later one.
	refcount_assign(&a->kobj.kref.refcount, 0);
	EXPECT_EQ(kset_find_obj(set, "x"), nullptr);
	refcount_assign(&a->kobj.kref.refcount, 2);
	kobject_put(&b->kobj);
	kobject_put(&a->kobj);
	EXPECT_EQ(history, (std::vector<std::string>{"release b", "release a"}));
}

TEST_F(kobject_fixture, rename_and_move_send_move_with_the_old_path)
{
	tobj *a = new_tobj("a"), *b = new_tobj("b"), *c = new_tobj("c");
	a->kobj.kset = b->kobj.kset = set;
	ASSERT_EQ(kobject_add(&a->kobj, nullptr, "a"), 0);
	ASSERT_EQ(kobject_add(&b->kobj, nullptr, "b"), 0);
	ASSERT_EQ(kobject_add(&c->kobj, &a->kobj, "c"), 0);

	ASSERT_EQ(kobject_rename(&c->kobj, "c2"), 0);
	EXPECT_STREQ(kobject_name(&c->kobj), "c2");
	EXPECT_TRUE(in_sysfs(a->kobj.sd, "c2"));
	EXPECT_FALSE(in_sysfs(a->kobj.sd, "c"));
	ASSERT_EQ(listener.got.size(), 1u);
	EXPECT_EQ(listener.got[0].header, "move@/bus/a/c2");
	std::vector<std::string> v = listener.got[0].vars;
	ASSERT_EQ(v.size(), 5u);
	EXPECT_EQ(v[0], "ACTION=move");
	EXPECT_EQ(v[1], "DEVPATH=/bus/a/c2");
	EXPECT_EQ(v[2], "SUBSYSTEM=bus");
	EXPECT_EQ(v[3], "DEVPATH_OLD=/bus/a/c");
	EXPECT_EQ(v[4].rfind("SEQNUM=", 0), 0u);

	// A taken name fails and leaves the name alone.
	tobj *d = new_tobj("d");
	ASSERT_EQ(kobject_add(&d->kobj, &a->kobj, "d"), 0);
	EXPECT_EQ(kobject_rename(&d->kobj, "c2"), -EEXIST);
	EXPECT_STREQ(kobject_name(&d->kobj), "d");

	ASSERT_EQ(kobject_move(&c->kobj, &b->kobj), 0);
	EXPECT_EQ(c->kobj.parent, &b->kobj);
	EXPECT_EQ(kref_read(&a->kobj.kref), 2u); // c's reference went back; d holds one
	EXPECT_TRUE(in_sysfs(b->kobj.sd, "c2"));
	EXPECT_EQ(last_vars()[3], "DEVPATH_OLD=/bus/a/c2");

	// To NULL: under the set's directory, or the root without a set.
	a->kobj.kset = set; // (already)
	ASSERT_EQ(kobject_move(&b->kobj, &a->kobj), 0);
	ASSERT_EQ(kobject_move(&b->kobj, nullptr), 0);
	EXPECT_EQ(b->kobj.parent, &set->kobj);
	EXPECT_TRUE(in_sysfs(set->kobj.sd, "b"));
	ASSERT_EQ(kobject_move(&d->kobj, nullptr), 0);
	EXPECT_EQ(d->kobj.parent, nullptr);
	EXPECT_TRUE(in_sysfs(nullptr, "d"));

	// Parentless: no rename, name unchanged.
	EXPECT_EQ(kobject_rename(&d->kobj, "e"), -EINVAL);
	EXPECT_STREQ(kobject_name(&d->kobj), "d");

	history.clear();
	for (tobj *t : {c, d, b, a})
		kobject_put(&t->kobj);
	EXPECT_EQ(history, (std::vector<std::string>{"release c", "release d", "release b", "release a"}));
}

TEST_F(kobject_fixture, create_and_add_and_set_ownership)
{
	kobject *k = kobject_create_and_add("plain", &set->kobj);
	ASSERT_NE(k, nullptr);
	EXPECT_TRUE(in_sysfs(set->kobj.sd, "plain"));
	// A set's directory belongs to the owner of its parent.
	static kobj_type owned = [] {
		kobj_type t = tobj_type;
		t.get_ownership = [](kobject *, kuid_t *uid, kgid_t *gid) {
			uid->val = 42;
			gid->val = 43;
		};
		return t;
	}();
	tobj *o = new tobj{};
	o->tag = "o";
	ASSERT_EQ(kobject_init_and_add(&o->kobj, &owned, k, "owner"), 0);
	kset *sub = kset_create_and_add("sub", nullptr, &o->kobj);
	ASSERT_NE(sub, nullptr);
	EXPECT_EQ(sub->kobj.sd->uid.val, 42u);
	EXPECT_EQ(sub->kobj.sd->gid.val, 43u);
	// Already there: the set is not made.
	EXPECT_EQ(kobject_create_and_add("plain", &set->kobj), nullptr);
	kset_unregister(sub);
	kobject_put(&o->kobj);
	kobject_put(k);
	EXPECT_FALSE(in_sysfs(set->kobj.sd, "plain"));
}

TEST(kobject_attr, forwarders_return_eio_without_a_handler)
{
	kobj_attribute with = {{"w", 0644}, [](kobject *, kobj_attribute *, char *buf) -> ssize_t {
				       buf[0] = 'x';
				       return 1;
			       },
			       nullptr};
	char buf[4];
	EXPECT_EQ(kobj_sysfs_ops.show(nullptr, &with.attr, buf), 1);
	EXPECT_EQ(buf[0], 'x');
	EXPECT_EQ(kobj_sysfs_ops.store(nullptr, &with.attr, "1", 1), -EIO);
}

// ---- events ----

TEST_F(kobject_fixture, event_carries_exact_variables_and_consumes_a_number)
{
	tobj *a = new_tobj("a");
	a->kobj.kset = set;
	ASSERT_EQ(kobject_add(&a->kobj, nullptr, "dev"), 0);
	u64 before = uevent_seqnum;
	char ext[] = "EXTRA=1";
	char *envp[] = {ext, nullptr};
	set_hooks.add = {"FROM_SET=yes"};
	set_hooks.name = "subsys";
	ASSERT_EQ(kobject_uevent_env(&a->kobj, KOBJ_CHANGE, envp), 0);
	ASSERT_EQ(listener.got.size(), 1u);
	EXPECT_EQ(listener.got[0].header, "change@/bus/dev");
	EXPECT_EQ(listener.got[0].vars,
		  (std::vector<std::string>{"ACTION=change", "DEVPATH=/bus/dev", "SUBSYSTEM=subsys", "EXTRA=1",
					    "FROM_SET=yes", "SEQNUM=" + std::to_string(before + 1)}));
	EXPECT_EQ(uevent_seqnum, before + 1);

	// Filtered, suppressed or failed by the hook: nothing sent, no number.
	set_hooks.filter_out = true;
	EXPECT_EQ(kobject_uevent(&a->kobj, KOBJ_CHANGE), 0);
	set_hooks.filter_out = false;
	a->kobj.uevent_suppress = 1;
	EXPECT_EQ(kobject_uevent(&a->kobj, KOBJ_CHANGE), 0);
	a->kobj.uevent_suppress = 0;
	set_hooks.fail = -EIO;
	EXPECT_EQ(kobject_uevent(&a->kobj, KOBJ_ADD), -EIO);
	EXPECT_FALSE(a->kobj.state_add_uevent_sent);
	set_hooks.fail = 0;
	EXPECT_EQ(uevent_seqnum, before + 1);
	EXPECT_EQ(listener.got.size(), 1u);

	// A full listener is no error, and a numbered event is still sent.
	listener.fail_with = -ENOBUFS;
	EXPECT_EQ(kobject_uevent(&a->kobj, KOBJ_ONLINE), 0);
	listener.fail_with = 0;
	EXPECT_EQ(uevent_seqnum, before + 2);
	kobject_put(&a->kobj);
}

TEST_F(kobject_fixture, unbind_drops_modalias_and_keeps_order)
{
	tobj *a = new_tobj("a");
	a->kobj.kset = set;
	ASSERT_EQ(kobject_add(&a->kobj, nullptr, "dev"), 0);
	set_hooks.add = {"MODALIAS=x:1", "KEEP=1", "MODALIAS=y", "MODALIAS=z", "KEEP=2"};
	ASSERT_EQ(kobject_uevent(&a->kobj, KOBJ_UNBIND), 0);
	std::vector<std::string> v = last_vars();
	ASSERT_EQ(v.size(), 6u);
	EXPECT_EQ(v[3], "KEEP=1");
	EXPECT_EQ(v[4], "KEEP=2");
	EXPECT_EQ(v[5].rfind("SEQNUM=", 0), 0u);
	kobject_put(&a->kobj);
}

TEST_F(kobject_fixture, objects_without_a_set_or_name_send_nothing)
{
	tobj *loose = new_tobj("loose");
	ASSERT_EQ(kobject_add(&loose->kobj, nullptr, "loose"), 0);
	EXPECT_EQ(kobject_uevent(&loose->kobj, KOBJ_ADD), -EINVAL);
	tobj *a = new_tobj("a");
	a->kobj.kset = set;
	ASSERT_EQ(kobject_add(&a->kobj, nullptr, "dev"), 0);
	set_hooks.name = nullptr;
	static const kset_uevent_ops no_name = {nullptr, [](kset *, kobject *) -> const char * { return nullptr; },
						nullptr};
	set->uevent_ops = &no_name;
	EXPECT_EQ(kobject_uevent(&a->kobj, KOBJ_ADD), 0);
	set->uevent_ops = &test_ops;
	EXPECT_TRUE(listener.got.empty());
	kobject_put(&a->kobj);
	kobject_put(&loose->kobj);
}

TEST(uevent_env, too_many_keys_and_one_byte_too_many)
{
	kobj_uevent_env *env = (kobj_uevent_env *)kzalloc(sizeof(*env), GFP_KERNEL);
	for (int i = 0; i < UEVENT_NUM_ENVP; i++)
		ASSERT_EQ(add_uevent_var(env, "K%d=1", i), 0);
	{
		zorka_test::expect_warnings w;
		zorka_test::klog_clear();
		EXPECT_EQ(add_uevent_var(env, "K=1"), -ENOMEM);
		EXPECT_EQ(w.count(), 1);
		EXPECT_NE(zorka_test::klog().find("add_uevent_var: too many keys"), std::string::npos);
	}
	::memset(env, 0, sizeof(*env));
	std::string fill(UEVENT_BUFFER_SIZE - 2, 'x'); // "C=" + this + NUL is one byte too many
	{
		zorka_test::expect_warnings w;
		zorka_test::klog_clear();
		EXPECT_EQ(add_uevent_var(env, "C=%s", fill.c_str()), -ENOMEM);
		EXPECT_EQ(w.count(), 1);
		EXPECT_NE(zorka_test::klog().find("add_uevent_var: buffer size too small"), std::string::npos);
	}
	EXPECT_EQ(env->envp_idx, 0);
	EXPECT_EQ(env->buflen, 0);
	kfree(env);
}

// ---- synthetic events ----

TEST_F(kobject_fixture, synthetic_events)
{
	tobj *a = new_tobj("a");
	a->kobj.kset = set;
	ASSERT_EQ(kobject_add(&a->kobj, nullptr, "dev"), 0);
	const char *uuid = "12345678-9abc-def0-1234-56789abcdef0";

	ASSERT_EQ(kobject_synth_uevent(&a->kobj, "add\n", 4), 0);
	EXPECT_EQ(listener.got.back().header, "add@/bus/dev");
	EXPECT_EQ(last_vars()[3], "SYNTH_UUID=0");

	std::string in = std::string("change ") + uuid + " A=1 B=x2\n";
	ASSERT_EQ(kobject_synth_uevent(&a->kobj, in.c_str(), in.size()), 0);
	std::vector<std::string> v = last_vars();
	ASSERT_EQ(v.size(), 7u);
	EXPECT_EQ(v[0], "ACTION=change");
	EXPECT_EQ(v[3], std::string("SYNTH_UUID=") + uuid);
	EXPECT_EQ(v[4], "SYNTH_ARG_A=1");
	EXPECT_EQ(v[5], "SYNTH_ARG_B=x2");

	struct bad {
		std::string text;
		const char *reason;
	} cases[] = {
		{"adds", "unknown uevent action string"},
		{"\n", "unknown uevent action string"},
		{std::string("change ") + uuid + " A=", "incorrect uevent action arguments"},
		{std::string("change ") + uuid + " A", "incorrect uevent action arguments"},
		{std::string("change ") + uuid + "  A=1", "incorrect uevent action arguments"},
		{std::string("change ") + uuid + " A-b=1", "incorrect uevent action arguments"},
		{"change 12345678-9abc-def0-1234-56789abcdefg", "incorrect uevent action arguments"},
		{"change ", "incorrect uevent action arguments"},
	};
	size_t sent = listener.got.size();
	for (const bad &c : cases) {
		SCOPED_TRACE(c.text);
		zorka_test::klog_clear();
		EXPECT_EQ(kobject_synth_uevent(&a->kobj, c.text.c_str(), c.text.size()), -EINVAL);
		EXPECT_NE(zorka_test::klog().find(std::string("synth uevent: /bus/dev: ") + c.reason),
			  std::string::npos)
			<< zorka_test::klog();
	}
	EXPECT_EQ(listener.got.size(), sent);
	kobject_put(&a->kobj);
}

// ---- injected events ----

namespace {

sk_buff *inject_msg(size_t total, const char *text)
{
	sk_buff *skb = alloc_skb((unsigned int)total, GFP_KERNEL);
	nlmsghdr *nlh = (nlmsghdr *)skb_put(skb, (unsigned int)total);
	::memset(nlh, 0, total);
	nlh->nlmsg_len = (unsigned int)total;
	nlh->nlmsg_type = NLMSG_MIN_TYPE;
	nlh->nlmsg_flags = NLM_F_REQUEST;
	::strcpy((char *)(nlh + 1), text);
	return skb;
}

} // namespace

TEST_F(kobject_fixture, injected_events_need_the_capability_and_fit)
{
	sock *sk = init_net.uevent_sock->sk;
	netlink_ack_record ack{};
	netlink_kernel_input(sk, inject_msg(64, "add@/x"), &ack);
	EXPECT_EQ(ack.error, -EPERM);
	EXPECT_STREQ(ack.msg, "missing CAP_SYS_ADMIN capability");
	EXPECT_TRUE(listener.got.empty());

	uevent_seqnum = 9999999; // the next number has 8 digits: 16 bytes with the NUL
	for (size_t total : {2040, 2032}) {
		sk_buff *skb = inject_msg(total, "change@/x");
		NETLINK_CB(skb).sender_caps = 1ULL << 21;
		ack = {};
		netlink_kernel_input(sk, skb, &ack);
		if (total == 2040) {
			EXPECT_EQ(ack.error, -EINVAL);
			EXPECT_STREQ(ack.msg, "uevent message too big");
			EXPECT_TRUE(listener.got.empty());
		} else {
			EXPECT_EQ(ack.error, 0);
			ASSERT_EQ(listener.got.size(), 1u);
			EXPECT_EQ(listener.got[0].header, "change@/x");
			EXPECT_EQ(listener.got[0].vars.back(), "SEQNUM=10000001");
		}
	}
}

// ---- namespaces ----

namespace {

net other_net;

const kobj_ns_type_operations net_ns_ops = {
	.type = KOBJ_NS_TYPE_NET,
	.current_may_mount = [] { return false; },
	.grab_current_ns = []() -> void * { return &init_net; },
	.netlink_ns = [](sock *sk) -> const void * { return sock_net(sk); },
	.initial_ns = []() -> const void * { return &init_net; },
	.drop_ns = nullptr,
};

} // namespace

TEST_F(kobject_fixture, tagged_objects_reach_only_their_namespace)
{
	static bool registered = kobj_ns_type_register(&net_ns_ops) == 0;
	ASSERT_TRUE(registered);
	EXPECT_EQ(kobj_ns_type_register(&net_ns_ops), -EBUSY);
	kobj_ns_type_operations none = net_ns_ops;
	none.type = KOBJ_NS_TYPE_NONE;
	EXPECT_EQ(kobj_ns_type_register(&none), -EINVAL);
	EXPECT_TRUE(kobj_ns_type_registered(KOBJ_NS_TYPE_NET));
	EXPECT_FALSE(kobj_ns_type_registered(KOBJ_NS_TYPES));
	EXPECT_FALSE(kobj_ns_current_may_mount(KOBJ_NS_TYPE_NET));
	EXPECT_TRUE(kobj_ns_current_may_mount(KOBJ_NS_TYPE_NONE));
	EXPECT_EQ(kobj_ns_initial(KOBJ_NS_TYPE_NET), &init_net);

	ASSERT_EQ(setup_net(&other_net, &init_user_ns), 0);
	capture other;
	other.group = 1;
	other.deliver = capture_deliver;
	netlink_add_listener(other_net.uevent_sock->sk, &other);

	// A directory whose children are tagged by network namespace.
	static kobj_type tagging = [] {
		kobj_type t = tobj_type;
		t.child_ns_type = [](kobject *) { return &net_ns_ops; };
		return t;
	}();
	static kobj_type tagged = [] {
		kobj_type t = tobj_type;
		t.namespace_ = [](kobject *) -> const void * { return &other_net; };
		return t;
	}();
	tobj *dir = new tobj{}, *dev = new tobj{}, *plain = new tobj{};
	dir->tag = "dir";
	dev->tag = "dev";
	plain->tag = "plain";
	dir->kobj.kset = set;
	ASSERT_EQ(kobject_init_and_add(&dir->kobj, &tagging, nullptr, "net"), 0);
	EXPECT_TRUE(kernfs_ns_enabled(dir->kobj.sd));
	ASSERT_EQ(kobject_init_and_add(&dev->kobj, &tagged, &dir->kobj, "eth0"), 0);
	EXPECT_EQ(dev->kobj.sd->ns, &other_net);

	ASSERT_EQ(kobject_uevent(&dev->kobj, KOBJ_ADD), 0);
	EXPECT_TRUE(listener.got.empty());
	ASSERT_EQ(other.got.size(), 1u);
	EXPECT_EQ(other.got[0].header, "add@/bus/net/eth0");

	// Untagged events go to every namespace with a listener.
	plain->kobj.kset = set;
	kobject_init(&plain->kobj, &tobj_type);
	ASSERT_EQ(kobject_add(&plain->kobj, nullptr, "plain"), 0);
	ASSERT_EQ(kobject_uevent(&plain->kobj, KOBJ_ADD), 0);
	EXPECT_EQ(listener.got.size(), 1u);
	EXPECT_EQ(other.got.size(), 2u);

	netlink_remove_listener(other_net.uevent_sock->sk, &other);
	kobject_put(&plain->kobj);
	kobject_put(&dev->kobj);
	kobject_put(&dir->kobj);
	cleanup_net(&other_net);
	EXPECT_EQ(other_net.uevent_sock, nullptr);
}
