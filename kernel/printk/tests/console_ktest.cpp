// "console=" through the boot-parameter table, and the boot console of
// this machine.
#include <zorka/console.h>
#include <zorka/init.h>
#include <zorka/ktest.h>
#include <zorka/string.h>

using namespace zorka;

namespace {

int call_setup(const char *name, char *value)
{
	for (const obs_kernel_param *p = __setup_start; p < __setup_end; p++)
		if (!p->early && !strcmp(p->str, name))
			return p->setup_func(value);
	return -1;
}

const console_cmdline *find_entry(const char *name, int index)
{
	for (const console_cmdline &c : console_cmdline_table)
		if (!strcmp(c.name, name) && c.index == index)
			return &c;
	return nullptr;
}

} // namespace

KTEST(console_setup, name_index_and_options_are_split)
{
	static char v1[] = "ttyS3,115200n8";
	static char v2[] = "0";
	static char v3[] = "hvc";
	KT_EXPECT_EQ(call_setup("console=", v1), 1);
	KT_EXPECT_EQ(call_setup("console=", v2), 1);
	KT_EXPECT_EQ(call_setup("console=", v3), 1);

	const console_cmdline *c = find_entry("ttyS", 3);
	KT_EXPECT_TRUE(c != nullptr);
	if (c) {
		KT_EXPECT_STREQ(c->options, "115200n8");
		KT_EXPECT_TRUE(c->user_specified);
	}
	KT_EXPECT_TRUE(find_entry("ttyS", 0) != nullptr);
	KT_EXPECT_TRUE(find_entry("hvc", 0) != nullptr);
}

KTEST(console_setup, boot_console_is_registered_and_enabled)
{
	bool found = false;
	for (console *c = console_drivers; c; c = c->next)
		if ((c->flags & CON_BOOT) && (c->flags & CON_ENABLED))
			found = true;
	KT_EXPECT_TRUE(found);
}
