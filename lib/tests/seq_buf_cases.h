// Allocated formatting and sequence buffers at their boundaries, run both
// as host tests and in the kernel.
//
// Include after <zorka/ktest_case.h>, <zorka/seq_buf.h>, <zorka/slab.h>,
// <zorka/sprintf.h>, <zorka/string.h>, <zorka/errno.h>.

namespace seq_buf_cases {

inline const char *vconst(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	const char *p = ::zorka::kvasprintf_const(::zorka::GFP_KERNEL, fmt, ap);
	va_end(ap);
	return p;
}

} // namespace seq_buf_cases

KCASE(kasprintf, exact_size_allocation)
{
	char *p = ::zorka::kasprintf(::zorka::GFP_KERNEL, "%d", 12345);

	KEXPECT_TRUE(p != nullptr);
	KEXPECT_STREQ(p, "12345");
	::zorka::kfree(p);
	p = ::zorka::kasprintf(::zorka::GFP_KERNEL, "%s", "");
	KEXPECT_STREQ(p, "");
	::zorka::kfree(p);
}

KCASE(kasprintf, const_returns_read_only_strings_themselves)
{
	static const char fmt[] = "no conversions";
	char writable[] = "on the stack";
	const char *p;

	p = seq_buf_cases::vconst(fmt);
	KEXPECT_PTR_EQ(p, fmt);
	::zorka::kfree_const(p);
	p = seq_buf_cases::vconst("%s", fmt);
	KEXPECT_PTR_EQ(p, fmt);
	::zorka::kfree_const(p);
	// Anything else is copied, and the copy freed.
	p = seq_buf_cases::vconst("%s", writable);
	KEXPECT_TRUE(p != writable);
	KEXPECT_STREQ(p, "on the stack");
	::zorka::kfree_const(p);
	p = seq_buf_cases::vconst(writable);
	KEXPECT_TRUE(p != writable);
	::zorka::kfree_const(p);
	p = seq_buf_cases::vconst("%s-%d", "a", 1);
	KEXPECT_STREQ(p, "a-1");
	::zorka::kfree_const(p);
}

KCASE(seq_buf, appends_fit_whole_or_overflow)
{
	char buf[8];
	::zorka::seq_buf s;

	::zorka::seq_buf_init(&s, buf, sizeof(buf));
	KEXPECT_EQ(::zorka::seq_buf_puts(&s, "abcdefg"), 0);
	KEXPECT_EQ(s.len, 7U);
	KEXPECT_STREQ(buf, "abcdefg");
	// The terminator must fit too.
	::zorka::seq_buf_clear(&s);
	KEXPECT_EQ(::zorka::seq_buf_puts(&s, "abcdefgh"), -1);
	KEXPECT_EQ(s.len, 9U);
	KEXPECT_TRUE(::zorka::seq_buf_has_overflowed(&s));
	KEXPECT_EQ(::zorka::seq_buf_used(&s), 8U);
	// Sticky.
	KEXPECT_EQ(::zorka::seq_buf_putc(&s, 'x'), -1);

	::zorka::seq_buf_clear(&s);
	KEXPECT_EQ(::zorka::seq_buf_printf(&s, "%d", 1234567), 0);
	KEXPECT_EQ(s.len, 7U);
	::zorka::seq_buf_clear(&s);
	KEXPECT_EQ(::zorka::seq_buf_printf(&s, "%d", 12345678), -1);
	KEXPECT_EQ(s.len, 9U);

	::zorka::seq_buf_clear(&s);
	KEXPECT_EQ(::zorka::seq_buf_putmem(&s, "12345678", 8), 0);
	KEXPECT_EQ(::zorka::seq_buf_buffer_left(&s), 0U);
	KEXPECT_EQ(::zorka::seq_buf_putmem(&s, "", 0), 0);
	KEXPECT_EQ(::zorka::seq_buf_putc(&s, 'x'), -1);

	::zorka::seq_buf_clear(&s);
	unsigned int bin[4];
	::zorka::bprintf(bin, 4, "%s%d", "ab", 12345);
	KEXPECT_EQ(::zorka::seq_buf_bprintf(&s, "%s%d", bin), 0);
	KEXPECT_EQ(s.len, 7U);
	KEXPECT_EQ(::zorka::seq_buf_bprintf(&s, "%s%d", bin), -1);
}

KCASE(seq_buf, putmem_hex_reads_chunks_last_byte_first)
{
	char buf[64];
	::zorka::seq_buf s;
	const unsigned char b[10] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 };

	::zorka::seq_buf_init(&s, buf, sizeof(buf));
	KEXPECT_EQ(::zorka::seq_buf_putmem_hex(&s, b, 4), 0);
	KEXPECT_EQ(::zorka::seq_buf_putc(&s, '\0'), 0);
	KEXPECT_STREQ(buf, "04030201 ");
	::zorka::seq_buf_clear(&s);
	KEXPECT_EQ(::zorka::seq_buf_putmem_hex(&s, b, 10), 0);
	KEXPECT_EQ(::zorka::seq_buf_putc(&s, '\0'), 0);
	KEXPECT_STREQ(buf, "0807060504030201 0a09 ");
	// Overflow in the second chunk.
	::zorka::seq_buf_init(&s, buf, 20);
	KEXPECT_EQ(::zorka::seq_buf_putmem_hex(&s, b, 10), -1);
	KEXPECT_TRUE(::zorka::seq_buf_has_overflowed(&s));
}

KCASE(seq_buf, hex_dump_rows)
{
	char buf[256];
	::zorka::seq_buf s;
	unsigned char b[20];

	for (int i = 0; i < 20; i++)
		b[i] = (unsigned char)(0x41 + i);
	::zorka::seq_buf_init(&s, buf, sizeof(buf));
	KEXPECT_EQ(::zorka::seq_buf_hex_dump(&s, "> ", ::zorka::DUMP_PREFIX_OFFSET, 16, 1, b, 20, true), 0);
	::zorka::seq_buf_putc(&s, '\0');
	KEXPECT_STREQ(buf, "> 00000000: 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50  ABCDEFGHIJKLMNOP\n"
			   "> 00000010: 51 52 53 54                                      QRST\n");
	::zorka::seq_buf_init(&s, buf, 40);
	KEXPECT_EQ(::zorka::seq_buf_hex_dump(&s, "", ::zorka::DUMP_PREFIX_NONE, 16, 1, b, 20, false), -1);
}

KCASE(seq_buf, copy_out_to_user)
{
	char buf[16];
	::zorka::seq_buf s;
	::zorka::test_user_pages pages(1);
	KEXPECT_TRUE(pages.ok());
	if (!pages.ok())
		return;
	const char *out = pages.kernel(pages.start());
	::zorka::user_ptr<char> u(pages.start());

	::zorka::seq_buf_init(&s, buf, sizeof(buf));
	::zorka::seq_buf_puts(&s, "hello");
	KEXPECT_EQ(::zorka::seq_buf_to_user(&s, u, 0), 0);
	KEXPECT_EQ(::zorka::seq_buf_to_user(&s, u, 3), 3);
	KEXPECT_EQ(::zorka::seq_buf_to_user(&s, u + 3, 10), 2);
	KEXPECT_STREQ(out, "hello");
	KEXPECT_EQ(::zorka::seq_buf_to_user(&s, u, 10), -EBUSY);
}
