// printk: levels, continuation lines, renderings, and the print loop with
// its consoles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_test.h"

#include "kernel/printk/internal.h"
#include <zorka/console.h>
#include <zorka/printk.h>

using namespace zorka;

namespace {

struct stored {
	printk_info info;
	std::string text;
};

// The newest record of the log.
stored last_record()
{
	static char buf[2048];
	stored s{};
	printk_record r;
	prb_rec_init_rd(&r, &s.info, buf, sizeof(buf));
	u64 next = prb_next_seq(log_ring);
	EXPECT_TRUE(next > 0 && prb_read_valid(log_ring, next - 1, &r));
	s.text.assign(buf, s.info.text_len);
	return s;
}

// A console that keeps what it is given.
struct capture_console {
	console con{};
	std::string out;

	static void write(console *c, const char *text, unsigned int len)
	{
		auto *self = reinterpret_cast<capture_console *>(c);
		self->out.append(text, len);
	}

	capture_console(const char *name, short flags)
	{
		strncpy(con.name, name, sizeof(con.name) - 1);
		con.write = write;
		con.flags = flags;
		con.index = -1;
	}
	~capture_console()
	{
		if (con.flags & CON_ENABLED)
			unregister_console(&con);
	}
};
static_assert(offsetof(capture_console, con) == 0);

std::vector<std::string> lines(const std::string &s)
{
	std::vector<std::string> v;
	size_t p = 0, n;
	while ((n = s.find('\n', p)) != std::string::npos) {
		v.push_back(s.substr(p, n - p));
		p = n + 1;
	}
	return v;
}

TEST(printk, levels_newlines_and_truncation)
{
	printk(KERN_ERR "boom\n");
	stored s = last_record();
	EXPECT_EQ(s.info.level, 3);
	EXPECT_EQ(s.text, "boom");
	EXPECT_EQ(s.info.flags, LOG_NEWLINE);
	EXPECT_EQ(s.info.facility, 0);

	printk("plain\n");
	EXPECT_EQ(last_record().info.level, 4);

	// Several prefix pairs: the first level wins, all are removed.
	printk(KERN_NOTICE KERN_ERR "two levels\n");
	s = last_record();
	EXPECT_EQ(s.info.level, 5);
	EXPECT_EQ(s.text, "two levels");

	// Cut to 975 characters: the newline is lost too, so the record stays
	// open until the next one.
	u64 seq = prb_next_seq(log_ring);
	printk("%s\n", std::string(2000, 'x').c_str());
	printk("next\n");
	printk_info info;
	static char buf[2048];
	printk_record r;
	prb_rec_init_rd(&r, &info, buf, sizeof(buf));
	ASSERT_TRUE(prb_read_valid(log_ring, seq, &r));
	EXPECT_EQ(info.seq, seq);
	EXPECT_EQ(std::string(buf, info.text_len), std::string(975, 'x'));

	// One trailing newline is the flag; the other stays text.
	printk(KERN_INFO "end\n\n");
	EXPECT_EQ(last_record().text, "end\n");
}

TEST(printk, continuation_joins_the_callers_open_record)
{
	printk(KERN_INFO "a");
	printk(KERN_CONT "b");
	printk(KERN_CONT "c\n");
	stored s = last_record();
	EXPECT_EQ(s.text, "abc");
	EXPECT_EQ(s.info.level, 6);
	EXPECT_EQ(s.info.flags, LOG_NEWLINE);

	// The record before was closed: the fragment stands alone.
	printk(KERN_CONT "orphan\n");
	s = last_record();
	EXPECT_EQ(s.text, "orphan");
	EXPECT_EQ(s.info.flags, LOG_CONT | LOG_NEWLINE);
	EXPECT_EQ(s.info.level, 4);

	zorka_test::klog_clear();
	pr_info("x=");
	pr_cont("%d", 1);
	pr_cont("\n");
	EXPECT_EQ(zorka_test::klog(), "x=1\n");
}

TEST(printk, plain_rendering_prefixes_every_line)
{
	printk_info info{};
	info.ts_nsec = 12345678901ULL;
	info.caller_id = 123;
	info.level = 6;
	char prefix[PREFIX_MAX];
	info_print_prefix(&info, false, true, prefix);
	EXPECT_STREQ(prefix, "[   12.345678][  T123] ");
	info_print_prefix(&info, true, true, prefix);
	EXPECT_STREQ(prefix, "<6>[   12.345678][  T123] ");
	info.caller_id = 0x80000002;
	info_print_prefix(&info, false, false, prefix);
	EXPECT_STREQ(prefix, "[    C2] ");

	struct {
		const char *text;
		unsigned buf_size;
		const char *want;
	} cases[] = {
		{"one", 64, "[    C2] one\n"},
		{"one\ntwo", 64, "[    C2] one\n[    C2] two\n"},
		{"end\n", 64, "[    C2] end\n[    C2] \n"},
		// Cut where the buffer ends; later lines dropped.
		{"abcdefgh\nij", 16, "[    C2] abcde\n"},
		{"ab\ncdefgh", 24, "[    C2] ab\n[    C2] c\n"},
		// Not one character fits.
		{"abc", 11, ""},
	};
	for (auto &c : cases) {
		char buf[64] = {};
		strcpy(buf, c.text);
		info.text_len = (u16)strlen(c.text);
		printk_record r;
		prb_rec_init_rd(&r, &info, buf, c.buf_size);
		size_t len = record_print_text(&r, false, false);
		EXPECT_EQ(std::string(buf, len), c.want) << c.text << " in " << c.buf_size;
		EXPECT_EQ(buf[len], '\0');
	}
}

TEST(printk, extended_rendering_escapes)
{
	printk_info info{};
	info.seq = 42;
	info.ts_nsec = 5000000;
	info.level = 3;
	info.facility = 1;
	info.flags = LOG_CONT;
	info.caller_id = 7;
	char buf[256];
	size_t n = info_print_ext_header(buf, sizeof(buf), &info);
	EXPECT_EQ(std::string(buf, n), "11,42,5000,c,caller=T7;");

	const char text[] = "a\tb\\c\nd\x7f";
	dev_printk_info dev{};
	strcpy(dev.subsystem, "pci");
	n = msg_print_ext_body(buf, sizeof(buf), text, sizeof(text) - 1, &dev);
	EXPECT_EQ(std::string(buf, n), "a\\x09b\\x5cc\\x0ad\\x7f\n SUBSYSTEM=pci\n");
	// Output stops silently at the end of the buffer.
	n = msg_print_ext_body(buf, 6, text, sizeof(text) - 1, nullptr);
	EXPECT_EQ(std::string(buf, n), "a\\x09b");
}

TEST(printk_console, level_filter_and_syslog_format)
{
	capture_console c("cap", 0);
	register_console(&c.con);
	ASSERT_TRUE(c.con.flags & CON_ENABLED);

	int saved = console_loglevel;
	console_loglevel = 4;
	printk(KERN_WARNING "warn\n");
	printk(KERN_DEBUG "debug\n");
	printk(KERN_ERR "err\n");
	EXPECT_EQ(c.out.find("warn"), std::string::npos);
	EXPECT_EQ(c.out.find("debug"), std::string::npos);
	EXPECT_NE(c.out.find("] err\n"), std::string::npos);

	ignore_loglevel = true;
	printk(KERN_DEBUG "debug2\n");
	ignore_loglevel = false;
	EXPECT_NE(c.out.find("] debug2\n"), std::string::npos);

	console_msg_format = MSG_FORMAT_SYSLOG;
	c.out.clear();
	printk(KERN_ERR "as syslog\n");
	console_msg_format = MSG_FORMAT_DEFAULT;
	EXPECT_EQ(c.out.substr(0, 4), "<3>[");
	console_loglevel = saved;
}

TEST(printk_console, replay_goes_only_to_the_new_console)
{
	capture_console a("a", 0);
	register_console(&a.con);
	printk(KERN_INFO "before b\n");

	capture_console b("b", CON_PRINTBUFFER);
	a.out.clear();
	register_console(&b.con);
	// The old record went to b alone; the announcement reached both.
	EXPECT_NE(b.out.find("] before b\n"), std::string::npos);
	EXPECT_EQ(a.out.find("before b"), std::string::npos);
	EXPECT_NE(a.out.find("console [b0] enabled"), std::string::npos);

	printk(KERN_INFO "after b\n");
	EXPECT_NE(a.out.find("after b"), std::string::npos);
	EXPECT_NE(b.out.find("after b"), std::string::npos);
}

TEST(printk_console, duplicate_registration_warns_and_changes_nothing)
{
	capture_console a("dup", 0);
	register_console(&a.con);
	console *head = console_drivers;
	{
		zorka_test::expect_warnings w;
		register_console(&a.con);
		EXPECT_EQ(w.count(), 1);
	}
	EXPECT_EQ(console_drivers, head);
	EXPECT_EQ(unregister_console(&a.con), 0);
	EXPECT_EQ(unregister_console(&a.con), -19);
}

TEST(printk_console, records_lost_while_printing_are_announced_once)
{
	capture_console c("slow", 0);
	register_console(&c.con);
	c.out.clear();

	// A holder of the console lock is slow: 5,000 records pile up.
	console_lock();
	for (int i = 0; i < 5000; i++)
		printk(KERN_INFO "record %d\n", i);
	console_unlock();

	auto v = lines(c.out);
	ASSERT_GT(v.size(), 2u);
	unsigned long dropped;
	ASSERT_EQ(sscanf(v[0].c_str(), "** %lu printk messages dropped **", &dropped), 1) << v[0];
	EXPECT_GE(dropped, 904u); // at least what the 4,096 descriptors cannot hold
	int first;
	ASSERT_EQ(sscanf(v[1].c_str(), "[%*[^]]][%*[^]]] record %d", &first), 1) << v[1];
	EXPECT_EQ(v.back().substr(v.back().find("record")), "record 4999");
	EXPECT_EQ(v.size() - 1, (size_t)(5000 - first));
	EXPECT_EQ(c.out.find("dropped", c.out.find('\n')), std::string::npos);
}

TEST(printk_console, preferred_console_gets_its_options_and_becomes_the_device)
{
	static char options[] = "115200";
	static std::string seen_options;
	ASSERT_EQ(add_preferred_console("ttyX", 1, options), 0);

	capture_console other("ttyX", 0);
	other.con.index = 0;
	register_console(&other.con);
	EXPECT_FALSE(other.con.flags & CON_ENABLED);

	capture_console c("ttyX", 0);
	c.con.setup = [](console *co, char *opts) {
		seen_options = opts ? opts : "(none)";
		return 0;
	};
	register_console(&c.con);
	EXPECT_TRUE(c.con.flags & CON_ENABLED);
	EXPECT_TRUE(c.con.flags & CON_CONSDEV);
	EXPECT_EQ(c.con.index, 1);
	EXPECT_EQ(seen_options, "115200");
	EXPECT_EQ(console_drivers, &c.con);

	// The table holds eight entries.
	int added = 0;
	for (int i = 0; i < 10; i++)
		if (add_preferred_console("ttyF", i, nullptr) == 0)
			added++;
	EXPECT_EQ(added, 8 - 1);
	EXPECT_EQ(add_preferred_console("ttyF", 99, nullptr), -7);
}

} // namespace
