// Dynamic-debug queries against a fixture of call sites, run both as host
// tests and in the kernel.
//
// Include after <zorka/ktest_case.h>, <zorka/dynamic_debug.h>,
// <zorka/errno.h>, <zorka/sprintf.h>, <zorka/string.h>.

namespace ddebug_cases {

// The source root, as the build names files: this file's path without its
// place in the tree.
inline const char *root()
{
	static char buf[256];
	const char *self = __FILE__;
	size_t n = ::zorka::strlen(self) - ::zorka::strlen("lib/tests/dynamic_debug_cases.h");

	::zorka::memcpy(buf, self, n);
	buf[n] = '\0';
	return buf;
}

struct fixture {
	char core[256], init[256];
	::zorka::_ddebug foo[3], bar[2];
	const char *foo_name = "foo";
	const char *bar_name = "bar";
	int added;

	fixture()
	{
		::zorka::snprintf(core, sizeof(core), "%sdrivers/foo/core.c", root());
		::zorka::snprintf(init, sizeof(init), "%sdrivers/bar/init.c", root());
		site(&foo[0], "foo", "probe_fn", core, "Starting probe %d\n", 10);
		site(&foo[1], "foo", "probe_fn", core, "probe done\n", 42);
		site(&foo[2], "foo", "remove_fn", core, "Starting removal\n", 60);
		site(&bar[0], "bar", "bar_init", init, "init \"quoted\"\tx\n", 5);
		site(&bar[1], "bar", "bar_exit", init, "exit Starting\n", 200);
		added = ::zorka::ddebug_add_module(foo, 3, foo_name) |
			::zorka::ddebug_add_module(bar, 2, bar_name);
	}
	~fixture()
	{
		::zorka::ddebug_remove_module(foo_name);
		::zorka::ddebug_remove_module(bar_name);
	}

	static void site(::zorka::_ddebug *d, const char *mod, const char *fn, const char *file,
			 const char *fmt, unsigned line)
	{
		::zorka::memset(d, 0, sizeof(*d));
		d->modname = mod, d->function = fn, d->filename = file, d->format = fmt;
		d->lineno = line;
	}

	::zorka::_ddebug *at(int i) { return i < 3 ? &foo[i] : &bar[i - 3]; }

	// Bit i: site i prints.
	unsigned printing()
	{
		unsigned m = 0;
		for (int i = 0; i < 5; i++)
			if (at(i)->flags & ::zorka::_DPRINTK_FLAGS_PRINT)
				m |= 1U << i;
		return m;
	}

	int exec(const char *q, const char *mod = nullptr)
	{
		return ::zorka::dynamic_debug_exec_queries(q, mod);
	}

	void clear() { exec("=_"); }
};

struct query_case {
	const char *query;
	int result;		// sites matched, or the error
	unsigned printing;	// sites printing afterwards
};

// Each from all sites off.
constexpr query_case query_cases[] = {
	{ "module foo +p", 3, 0x07 },
	{ "module xyz +p", 0, 0x00 },
	{ "module f?o +p", 3, 0x07 },
	{ "file core.c +p", 3, 0x07 },
	{ "file drivers/bar/init.c +p", 2, 0x18 },
	{ "file *bar/init.c +p", 2, 0x18 },
	{ "file core.c:42 +p", 1, 0x02 },
	{ "file core.c:probe_fn +p", 2, 0x03 },
	{ "file core.c:40-60 +p", 2, 0x06 },
	{ "line 10-5 +p", -EINVAL, 0x00 },
	{ "line 5- +p", 5, 0x1f },
	{ "line 41-60 +p", 2, 0x06 },
	{ "line 60 +p", 1, 0x04 },
	{ "line x +p", -EINVAL, 0x00 },
	{ "line 1 line 2 +p", -EINVAL, 0x00 },
	{ "format ^Starting +p", 2, 0x05 },
	{ "format Starting +p", 3, 0x15 },
	{ "format 'probe done' +p", 1, 0x02 },
	{ "format '\"quoted\"' +p", 1, 0x08 },
	{ "format \\t +p", 1, 0x08 },
	{ "+p", 5, 0x1f },
	{ "func bar_* +p", 2, 0x18 },
	{ "module foo func probe_fn line 42 +p", 1, 0x02 },
	{ "module foo +p # the rest is a comment", 3, 0x07 },
	{ "module foo +p#comment", 3, 0x07 },
	{ "module foo +p; module bar +p", 5, 0x1f },
	{ "module foo +p\n# comment\n\n  ;module nope +p", 3, 0x07 },
	{ "module foo +p; bogus", -EINVAL, 0x07 },
	{ "module foo p", -EINVAL, 0x00 },
	{ "module foo +x", -EINVAL, 0x00 },
	{ "module +p", -EINVAL, 0x00 },
	{ "modul foo +p", -EINVAL, 0x00 },
	{ "module foo module bar +p", -EINVAL, 0x00 },
	{ "func a func b func c func d module e +p", -EINVAL, 0x00 },
	{ "module 'foo +p", -EINVAL, 0x00 },
	{ "", 0, 0x00 },
};

} // namespace ddebug_cases

KCASE(dynamic_debug, queries_match_sites)
{
	ddebug_cases::fixture f;
	char q[128];

	KEXPECT_EQ(f.added, 0);
	for (const auto &c : ddebug_cases::query_cases) {
		f.clear();
		::zorka::strscpy(q, c.query, sizeof(q));
		KEXPECT_EQ(f.exec(q), c.result);
		KEXPECT_EQ(f.printing(), c.printing);
	}
}

KCASE(dynamic_debug, flag_operations)
{
	ddebug_cases::fixture f;

	f.clear();
	KEXPECT_EQ(f.exec("+pmf"), 5);
	KEXPECT_EQ(f.at(0)->flags, 7U);
	KEXPECT_EQ(f.exec("module foo -m"), 3);
	KEXPECT_EQ(f.at(0)->flags, 5U);
	KEXPECT_EQ(f.at(3)->flags, 7U);
	KEXPECT_EQ(f.exec("module bar =lt"), 2);
	KEXPECT_EQ(f.at(3)->flags, 24U);
	KEXPECT_EQ(f.exec("=_"), 5);
	for (int i = 0; i < 5; i++)
		KEXPECT_EQ(f.at(i)->flags, 0U);
	// The static branch follows the print flag.
	KEXPECT_FALSE(::zorka::static_key_enabled(&f.at(1)->key.dd_key_true.key));
	f.exec("file core.c:42 +p");
	KEXPECT_TRUE(::zorka::static_key_enabled(&f.at(1)->key.dd_key_true.key));
	KEXPECT_FALSE(::zorka::static_key_enabled(&f.at(0)->key.dd_key_true.key));
	f.exec("file core.c:42 +m");
	KEXPECT_TRUE(::zorka::static_key_enabled(&f.at(1)->key.dd_key_true.key));
	f.exec("file core.c:42 -p");
	KEXPECT_FALSE(::zorka::static_key_enabled(&f.at(1)->key.dd_key_true.key));
	// A caller's module applies when the query names none.
	KEXPECT_EQ(f.exec("+p", "bar"), 2);
	KEXPECT_EQ(f.printing(), 0x18U);
	KEXPECT_EQ(f.exec("module foo +p", "bar"), 3);
	// The module parameter hook: "+p" without a value; failures don't
	// fail the load; other names are not its business.
	f.clear();
	char dyndbg[] = "dyndbg", other[] = "other", bad[] = "bogus";
	KEXPECT_EQ(::zorka::ddebug_dyndbg_module_param_cb(dyndbg, nullptr, "foo"), 0);
	KEXPECT_EQ(f.printing(), 0x07U);
	KEXPECT_EQ(::zorka::ddebug_dyndbg_module_param_cb(dyndbg, bad, "foo"), 0);
	KEXPECT_EQ(::zorka::ddebug_dyndbg_module_param_cb(other, nullptr, "foo"), -ENOENT);
	KEXPECT_EQ(::zorka::dynamic_debug_exec_queries(nullptr, nullptr), -EINVAL);
}

KCASE(dynamic_debug, control_file)
{
	ddebug_cases::fixture f;
	char out[1024];
	::zorka::seq_buf m;
	::zorka::ddebug_iter it;
	::zorka::loff_t pos = 0, off = 0;

	f.clear();
	f.exec("module bar func bar_init +pf");
	::zorka::seq_buf_init(&m, out, sizeof(out));
	for (void *p = ::zorka::ddebug_proc_start(&it, &pos); p; p = ::zorka::ddebug_proc_next(&it, p, &pos))
		::zorka::ddebug_proc_show(&m, &it, p);
	::zorka::ddebug_proc_stop(&it);
	::zorka::seq_buf_putc(&m, '\0');
	// Newest module first.
	KEXPECT_STREQ(out,
		"# filename:lineno [module]function flags format\n"
		"drivers/bar/init.c:5 [bar]bar_init =pf \"init \\042quoted\\042\\011x\\012\"\n"
		"drivers/bar/init.c:200 [bar]bar_exit =_ \"exit Starting\\012\"\n"
		"drivers/foo/core.c:10 [foo]probe_fn =_ \"Starting probe %d\\012\"\n"
		"drivers/foo/core.c:42 [foo]probe_fn =_ \"probe done\\012\"\n"
		"drivers/foo/core.c:60 [foo]remove_fn =_ \"Starting removal\\012\"\n");
	KEXPECT_EQ(pos, 6);

	// Starting part-way, as a second read does.
	pos = 4;
	::zorka::seq_buf_init(&m, out, sizeof(out));
	void *p = ::zorka::ddebug_proc_start(&it, &pos);
	KEXPECT_TRUE(p == f.at(1));
	::zorka::ddebug_proc_stop(&it);

	// The written text lives in user memory.
	::zorka::test_user_pages pages(1);
	KEXPECT_TRUE(pages.ok());
	if (!pages.ok())
		return;
	auto user_text = [&](unsigned long at, const char *text) {
		::zorka::strcpy(pages.kernel(pages.start() + at), text);
		return ::zorka::user_ptr<const char>(pages.start() + at);
	};
	const char q[] = "module foo +p";
	auto uq = user_text(0, q);
	KEXPECT_EQ(::zorka::ddebug_proc_write(uq, ::zorka::strlen(q), &off), (::zorka::ssize_t)::zorka::strlen(q));
	KEXPECT_EQ(off, (::zorka::loff_t)::zorka::strlen(q));
	KEXPECT_EQ(f.printing(), 0x0fU);
	KEXPECT_EQ(::zorka::ddebug_proc_write(user_text(100, "module nope +p"), 14, &off), 14);
	KEXPECT_EQ(::zorka::ddebug_proc_write(user_text(200, "line 9-1 +p"), 11, &off), -EINVAL);
	KEXPECT_EQ(::zorka::ddebug_proc_write(uq, 0, &off), 0);
	KEXPECT_EQ(::zorka::ddebug_proc_write(uq, 4096, &off), -E2BIG);
}
