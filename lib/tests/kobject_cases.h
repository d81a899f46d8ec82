// Kernel objects and their event environments on fixed cases, shared by
// the host tests and the in-kernel suites.
#include <zorka/kobject.h>
#include <zorka/ktest_case.h>
#include <zorka/slab.h>
#include <zorka/string.h>

namespace kobject_cases {

using namespace zorka;

inline int released;
inline void count_release(kobject *) { released++; }
inline const kobj_type counted_type = [] {
	kobj_type t{};
	t.release = count_release;
	return t;
}();

KCASE(kobject, names_and_paths)
{
	kobject a = {}, b = {}, c = {};
	kobject_init(&a, &counted_type);
	kobject_init(&b, &counted_type);
	kobject_init(&c, &counted_type);
	KEXPECT_EQ(kobject_set_name(&a, "bus%d", 7), 0);
	KEXPECT_STREQ(kobject_name(&a), "bus7");
	KEXPECT_EQ(kobject_set_name(&b, "%s", "x/y/z"), 0);
	KEXPECT_STREQ(kobject_name(&b), "x!y!z");
	KEXPECT_EQ(kobject_set_name(&b, nullptr), 0); // a named object keeps its name
	KEXPECT_STREQ(kobject_name(&b), "x!y!z");

	// The path leaves out no ancestor and fails on a nameless one.
	b.parent = &a;
	c.parent = &b;
	KEXPECT_TRUE(kobject_get_path(&c, GFP_KERNEL) == nullptr);
	KEXPECT_EQ(kobject_set_name(&c, "c"), 0);
	char *path = kobject_get_path(&c, GFP_KERNEL);
	KEXPECT_STREQ(path, "/bus7/x!y!z/c");
	kfree(path);
	b.parent = c.parent = nullptr;

	released = 0;
	kobject_put(&c);
	kobject_put(&b);
	kobject_put(&a);
	KEXPECT_EQ(released, 3);
}

KCASE(kobject, uevent_env_limits)
{
	kobj_uevent_env *env = (kobj_uevent_env *)kzalloc(sizeof(*env), GFP_KERNEL);
	KEXPECT_EQ(add_uevent_var(env, "A=%d", 1), 0);
	KEXPECT_EQ(add_uevent_var(env, "B=%s", "two"), 0);
	KEXPECT_EQ(env->envp_idx, 2);
	KEXPECT_EQ(env->buflen, 10);
	KEXPECT_STREQ(env->envp[1], "B=two");
	KEXPECT_TRUE(env->envp[1] == env->buf + 4);

	// Fill to exactly 2048 bytes, the last terminator included.
	static char big[UEVENT_BUFFER_SIZE];
	int fill = UEVENT_BUFFER_SIZE - env->buflen - 1;
	zorka::memset(big, 'x', (size_t)fill - 2);
	big[fill - 2] = '\0';
	KEXPECT_EQ(add_uevent_var(env, "C=%s", big), 0);
	KEXPECT_EQ(env->buflen, UEVENT_BUFFER_SIZE);
	KEXPECT_EQ(env->envp_idx, 3);
	kfree(env);
}

} // namespace kobject_cases
