// The %p extensions against their table: cases that do not depend on the
// pointer-hash key, run both as host tests and in the kernel.
//
// Include after <zorka/ktest_case.h>, <zorka/sprintf.h>, <zorka/printk.h>,
// <zorka/ioport.h>, <zorka/gfp.h>, <zorka/err.h>, <uapi/zorka/rtc.h>.

// Formats into a 256-byte buffer and checks the text and the length.
#define KEXPECT_PFORMAT(expected, ...) do {					\
	char __buf[256];							\
	int __n = ::zorka::snprintf(__buf, sizeof(__buf), __VA_ARGS__);	\
	KEXPECT_STREQ(__buf, expected);						\
	KEXPECT_EQ(__n, (int)sizeof(expected) - 1);				\
} while (0)

namespace pointer_cases {

inline void format_v(char *buf, size_t size, const char *outer, const char *inner, ...)
{
	va_list args;
	::zorka::va_format vaf;

	va_start(args, inner);
	vaf.fmt = inner;
	vaf.va = &args;
	::zorka::snprintf(buf, size, outer, &vaf);
	va_end(args);
}

} // namespace pointer_cases

KCASE(vsprintf_pointer, dereferencing_extensions_refuse_bad_pointers)
{
	static const char *const fmts[] = {
		"%pR", "%pr", "%ph", "%pb", "%pbl", "%pM", "%pm", "%pI4", "%pi6", "%pISpc",
		"%pE", "%pU", "%pV", "%pNF", "%p4cc", "%pa", "%ptR", "%ptT", "%pGg", "%pGp",
		"%pd", "%pD", "%pg", "%pC", "%pOF", "%pfw", "%pks", "%pus",
	};
	char buf[64];

	for (const char *fmt : fmts) {
		::zorka::snprintf(buf, sizeof(buf), fmt, (void *)nullptr);
		KEXPECT_STREQ(buf, "(null)");
		::zorka::snprintf(buf, sizeof(buf), fmt, (void *)4095);
		KEXPECT_STREQ(buf, "(efault)");
		::zorka::snprintf(buf, sizeof(buf), fmt, ::zorka::ERR_PTR(-22));
		KEXPECT_STREQ(buf, "(efault)");
	}
	// Printed as strings: widened, and cut by a precision.
	KEXPECT_PFORMAT("    (null)|", "%10pM|", (void *)nullptr);
	// (Precisions on %p are this engine's own: out of the compiler's sight.)
	const char *precision_fmt = "%.4pI4|";
	KEXPECT_PFORMAT("(efa|", precision_fmt, (void *)8);
}

KCASE(vsprintf_pointer, unknown_sub_letters_print_markers)
{
	int x = 0;

	KEXPECT_PFORMAT("(%pI?)", "%pIx", &x);
	KEXPECT_PFORMAT("(%pi?)", "%pi", &x);
	KEXPECT_PFORMAT("(%pN?)", "%pNx", &x);
	KEXPECT_PFORMAT("(%p4?)", "%p4xx", &x);
	KEXPECT_PFORMAT("(%pt?)", "%ptX", &x);
	KEXPECT_PFORMAT("(%pG?)", "%pGx", &x);
	KEXPECT_PFORMAT("(%pO?)", "%pO", &x);
	KEXPECT_PFORMAT("(%pf?)", "%pfx", &x);
	KEXPECT_PFORMAT("(einval)", "%pk", &x);
	KEXPECT_PFORMAT("(einval)", "%pu", &x);
	// The letters are consumed: the text after them is the format's.
	KEXPECT_PFORMAT("(%pI?)-", "%pIxyz9-", &x);
}

KCASE(vsprintf_pointer, raw_addresses_and_symbols)
{
	KEXPECT_PFORMAT("0000000000001234", "%px", (void *)0x1234);
	KEXPECT_PFORMAT("1234", "%4px", (void *)0x1234);
	KEXPECT_PFORMAT("ffffffffffffffea", "%px", ::zorka::ERR_PTR(-22));
	// No symbol table yet: the address, for a return address too.
	KEXPECT_PFORMAT("0x1234", "%pS", (void *)0x1234);
	KEXPECT_PFORMAT("0x1234", "%ps", (void *)0x1234);
	KEXPECT_PFORMAT("0x1234", "%pB", (void *)0x1234);
	KEXPECT_PFORMAT("  0x1234", "%8pSR", (void *)0x1234);
	KEXPECT_PFORMAT("abc", "%pks", (void *)"abc");
	const char *precision_fmt = "%.2pus";
	KEXPECT_PFORMAT("ab", precision_fmt, (void *)"abc");
}

KCASE(vsprintf_pointer, error_names)
{
	KEXPECT_PFORMAT("-ENOENT", "%pe", ::zorka::ERR_PTR(-2));
	KEXPECT_PFORMAT("-EHWPOISON", "%pe", ::zorka::ERR_PTR(-133));
	KEXPECT_PFORMAT("-ERESTARTSYS", "%pe", ::zorka::ERR_PTR(-512));
	KEXPECT_PFORMAT("-EPROBE_DEFER", "%pe", ::zorka::ERR_PTR(-517));
	KEXPECT_PFORMAT("-ERECALLCONFLICT", "%pe", ::zorka::ERR_PTR(-530));
	// Holes and numbers without names print in decimal.
	KEXPECT_PFORMAT("-41", "%pe", ::zorka::ERR_PTR(-41));
	KEXPECT_PFORMAT("-520", "%pe", ::zorka::ERR_PTR(-520));
	KEXPECT_PFORMAT("-1000", "%pe", ::zorka::ERR_PTR(-1000));
	KEXPECT_PFORMAT("   -1000", "%8pe", ::zorka::ERR_PTR(-1000));
	KEXPECT_PFORMAT(" -EINVAL", "%8pe", ::zorka::ERR_PTR(-22));
}

KCASE(vsprintf_pointer, hex_buffers)
{
	const unsigned char b[] = { 0x01, 0x02, 0xab, 0xff };
	unsigned char big[100];
	char buf[256];

	KEXPECT_PFORMAT("", "%*ph", 0, b);
	KEXPECT_PFORMAT("01", "%ph", b);
	KEXPECT_PFORMAT("01 02 ab ff", "%4ph", b);
	KEXPECT_PFORMAT("01:02", "%*phC", 2, b);
	KEXPECT_PFORMAT("01-02-ab", "%3phD", b);
	KEXPECT_PFORMAT("0102abff", "%4phN", b);
	// At most 64 bytes.
	for (int i = 0; i < 100; i++)
		big[i] = (unsigned char)i;
	KEXPECT_EQ(::zorka::snprintf(buf, sizeof(buf), "%100ph", big), 64 * 3 - 1);
	KEXPECT_EQ(::zorka::snprintf(buf, sizeof(buf), "%*phN", 100, big), 128);
	// Cut by the buffer, counted in full.
	KEXPECT_EQ(::zorka::snprintf(buf, 5, "%4ph", b), 11);
	KEXPECT_STREQ(buf, "01 0");
}

KCASE(vsprintf_pointer, bitmaps)
{
	const unsigned long bits[2] = { 0x0000000100000003UL, 0x8000000000000000UL };

	KEXPECT_PFORMAT("1,00000003", "%*pb", 33, bits);
	KEXPECT_PFORMAT("0-1,32", "%*pbl", 33, bits);
	KEXPECT_PFORMAT("3", "%*pb", 4, bits);
	KEXPECT_PFORMAT("80000000,00000000,00000001,00000003", "%*pb", 128, bits);
	KEXPECT_PFORMAT("0-1,32,127", "%*pbl", 128, bits);
	KEXPECT_PFORMAT("", "%*pbl", 0, bits);
}

KCASE(vsprintf_pointer, hardware_and_ipv4_addresses)
{
	const unsigned char mac[6] = { 0x00, 0x11, 0x22, 0x33, 0x44, 0x55 };
	const unsigned char ip[4] = { 192, 168, 0, 1 };
	const unsigned char rev[4] = { 1, 0, 168, 192 };

	KEXPECT_PFORMAT("00:11:22:33:44:55", "%pM", mac);
	KEXPECT_PFORMAT("00-11-22-33-44-55", "%pMF", mac);
	KEXPECT_PFORMAT("55:44:33:22:11:00", "%pMR", mac);
	KEXPECT_PFORMAT("001122334455", "%pm", mac);
	KEXPECT_PFORMAT("554433221100", "%pmR", mac);
	KEXPECT_PFORMAT("   00:11:22:33:44:55|", "%20pM|", mac);
	const char *precision_fmt = "%.5pM|";
	KEXPECT_PFORMAT("00:11|", precision_fmt, mac);
	KEXPECT_PFORMAT("192.168.0.1", "%pI4", ip);
	KEXPECT_PFORMAT("192.168.000.001", "%pi4", ip);
	KEXPECT_PFORMAT("192.168.0.1", "%pI4n", ip);
	KEXPECT_PFORMAT("192.168.0.1", "%pI4b", ip);
	KEXPECT_PFORMAT("192.168.0.1", "%pI4h", rev);
	KEXPECT_PFORMAT("192.168.0.1", "%pI4l", rev);
	KEXPECT_PFORMAT("192.168.0.1     |", "%-16pI4|", ip);
}

KCASE(vsprintf_pointer, ipv6_addresses)
{
	unsigned char a[16] = {};

	a[15] = 1;
	KEXPECT_PFORMAT("0000:0000:0000:0000:0000:0000:0000:0001", "%pI6", a);
	KEXPECT_PFORMAT("00000000000000000000000000000001", "%pi6", a);
	KEXPECT_PFORMAT("::1", "%pI6c", a);
	a[10] = a[11] = 0xff;
	a[12] = 1, a[13] = 2, a[14] = 3, a[15] = 4;
	KEXPECT_PFORMAT("::ffff:1.2.3.4", "%pI6c", a);
	// One zero word is kept.
	const unsigned char one_zero[16] = { 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1 };
	KEXPECT_PFORMAT("2001:db8:0:1:1:1:1:1", "%pI6c", one_zero);
	// ISATAP: the last four bytes in dotted decimal.
	const unsigned char isatap[16] = { 0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0, 0x5e, 0xfe, 192, 0, 2, 1 };
	KEXPECT_PFORMAT("fe80::200:5efe:192.0.2.1", "%pI6c", isatap);
	// The first of two equal runs.
	const unsigned char two_runs[16] = { 0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 3, 0, 4 };
	KEXPECT_PFORMAT("1::2:0:0:3:4", "%pI6c", two_runs);
}

KCASE(vsprintf_pointer, socket_addresses)
{
	// Family, port (network order), then the address.
	unsigned char in4[16] = { 2, 0, 0x1f, 0x90, 10, 0, 0, 1 };
	unsigned char in6[28] = { 10, 0, 0x01, 0xbb, 0x00, 0x01, 0x23, 0x45 };
	unsigned char bad[16] = { 1, 0 };

	in6[8 + 15] = 1;
	in6[24] = 3; // scope id 3 (host order)
	KEXPECT_PFORMAT("10.0.0.1", "%pIS", in4);
	KEXPECT_PFORMAT("10.0.0.1:8080", "%pISp", in4);
	KEXPECT_PFORMAT("010.000.000.001:8080", "%piSp", in4);
	KEXPECT_PFORMAT("::1", "%pISc", in6);
	KEXPECT_PFORMAT("[::1]:443", "%pISpc", in6);
	KEXPECT_PFORMAT("[::1]:443/12345%3", "%pISpcfs", in6);
	KEXPECT_PFORMAT("[0000:0000:0000:0000:0000:0000:0000:0001]:443", "%pISp", in6);
	KEXPECT_PFORMAT("(einval)", "%pIS", bad);
}

KCASE(vsprintf_pointer, escaped_buffers)
{
	KEXPECT_PFORMAT("a\\nb \\001", "%*pE", 5, "a\nb \x01");
	KEXPECT_PFORMAT("a", "%pE", "ab");
	KEXPECT_PFORMAT("", "%*pE", 0, "ab");
	KEXPECT_PFORMAT("a\\x01", "%*pEhp", 2, "a\x01");
	KEXPECT_PFORMAT("\\x61", "%*pEh", 1, "a");
	KEXPECT_PFORMAT("a b\\t", "%*pEs", 4, "a b\t");
	KEXPECT_PFORMAT("\\0", "%*pEn", 1, "");
}

KCASE(vsprintf_pointer, uuids)
{
	unsigned char u[16];

	for (int i = 0; i < 16; i++)
		u[i] = (unsigned char)(i | (i & 1 ? 0xa0 : 0));
	KEXPECT_PFORMAT("00a102a3-04a5-06a7-08a9-0aab0cad0eaf", "%pU", u);
	KEXPECT_PFORMAT("00a102a3-04a5-06a7-08a9-0aab0cad0eaf", "%pUb", u);
	KEXPECT_PFORMAT("00A102A3-04A5-06A7-08A9-0AAB0CAD0EAF", "%pUB", u);
	KEXPECT_PFORMAT("a302a100-a504-a706-08a9-0aab0cad0eaf", "%pUl", u);
	KEXPECT_PFORMAT("A302A100-A504-A706-08A9-0AAB0CAD0EAF", "%pUL", u);
}

KCASE(vsprintf_pointer, nested_format)
{
	char buf[32];

	pointer_cases::format_v(buf, sizeof(buf), "x%pV-y", "%d-%s", 5, "ab");
	KEXPECT_STREQ(buf, "x5-ab-y");
	// Not widened; cut by the outer buffer.
	pointer_cases::format_v(buf, sizeof(buf), "[%10pV]", "%d", 42);
	KEXPECT_STREQ(buf, "[42]");
	pointer_cases::format_v(buf, 6, "ab%pVz", "%s", "cdefgh");
	KEXPECT_STREQ(buf, "abcde");
}

KCASE(vsprintf_pointer, fixed_width_numbers)
{
	unsigned long long features = 0x1234;
	unsigned long long phys = 0x80000000UL;
	unsigned int code = 0x34325241, big = 0xb4325241, odd = 0x00000041;

	KEXPECT_PFORMAT("0x0000000000001234", "%pNF", &features);
	KEXPECT_PFORMAT("0x0000000080000000", "%pa", &phys);
	KEXPECT_PFORMAT("0x0000000080000000", "%pap", &phys);
	KEXPECT_PFORMAT("0x0000000080000000", "%pad", &phys);
	// 0x41 'A', 0x52 'R', 0x32 '2', 0x34 '4', from the low byte up.
	KEXPECT_PFORMAT("AR24 little-endian (0x34325241)", "%p4cc", &code);
	KEXPECT_PFORMAT("AR24 big-endian (0xb4325241)", "%p4cc", &big);
	KEXPECT_PFORMAT("A... little-endian (0x00000041)", "%p4cc", &odd);
}

KCASE(vsprintf_pointer, times)
{
	rtc_time tm = {};
	long long t;

	tm.tm_sec = 5, tm.tm_min = 4, tm.tm_hour = 3, tm.tm_mday = 2, tm.tm_mon = 0, tm.tm_year = 121;
	KEXPECT_PFORMAT("2021-01-02T03:04:05", "%ptR", &tm);
	KEXPECT_PFORMAT("2021-01-02", "%ptRd", &tm);
	KEXPECT_PFORMAT("03:04:05", "%ptRt", &tm);
	KEXPECT_PFORMAT("2021-01-02 03:04:05", "%ptRs", &tm);
	KEXPECT_PFORMAT("0121-00-02T03:04:05", "%ptRr", &tm);
	KEXPECT_PFORMAT("  2021-01-02|", "%12ptRd|", &tm);
	t = 0;
	KEXPECT_PFORMAT("1970-01-01T00:00:00", "%ptT", &t);
	t = 951827696; // a leap day
	KEXPECT_PFORMAT("2000-02-29T12:34:56", "%ptT", &t);
	t = -1;
	KEXPECT_PFORMAT("1969-12-31 23:59:59", "%ptTs", &t);
}

KCASE(vsprintf_pointer, flag_names)
{
	::zorka::gfp_t gfp = 0;
	unsigned long page, vma;

	KEXPECT_PFORMAT("", "%pGg", &gfp);
	gfp = ::zorka::GFP_KERNEL;
	KEXPECT_PFORMAT("GFP_KERNEL", "%pGg", &gfp);
	gfp = ::zorka::GFP_KERNEL | ::zorka::__GFP_CMA_ALLOWED;
	KEXPECT_PFORMAT("GFP_KERNEL|0x8000000", "%pGg", &gfp);
	gfp = ::zorka::GFP_ATOMIC | ::zorka::__GFP_ZERO | ::zorka::__GFP_NOWARN;
	KEXPECT_PFORMAT("GFP_ATOMIC|__GFP_NOWARN|__GFP_ZERO", "%pGg", &gfp);
	gfp = ::zorka::GFP_HIGHUSER_MOVABLE;
	KEXPECT_PFORMAT("GFP_HIGHUSER_MOVABLE", "%pGg", &gfp);
	gfp = ::zorka::__GFP_RECLAIM | ::zorka::__GFP_FS;
	KEXPECT_PFORMAT("GFP_NOIO|__GFP_FS", "%pGg", &gfp);

	page = (1UL << 0) | (1UL << 3) | (1UL << 25) | (2UL << 62) | (0x5aUL << 54);
	KEXPECT_PFORMAT("locked|dirty|skip_kasan_poison|zone=2|kasantag=0x5a", "%pGp", &page);
	page = 0;
	KEXPECT_PFORMAT("zone=0|kasantag=0x0", "%pGp", &page);

	vma = (1UL << 0) | (1UL << 1) | (1UL << 3) | (1UL << 37);
	KEXPECT_PFORMAT("read|write|shared|uffd_minor", "%pGv", &vma);
	vma = (1UL << 0) | (1UL << 11);
	KEXPECT_PFORMAT("read|0x800", "%pGv", &vma);
	vma = 0;
	KEXPECT_PFORMAT("", "%pGv", &vma);
}

KCASE(vsprintf_pointer, resources)
{
	::zorka::resource r = {};

	r.start = 0x1000, r.end = 0x1fff, r.flags = ::zorka::IORESOURCE_MEM;
	KEXPECT_PFORMAT("[mem 0x00001000-0x00001fff]", "%pR", &r);
	KEXPECT_PFORMAT("[mem 0x00001000-0x00001fff flags 0x200]", "%pr", &r);
	r.flags |= ::zorka::IORESOURCE_MEM_64 | ::zorka::IORESOURCE_PREFETCH | ::zorka::IORESOURCE_WINDOW |
		   ::zorka::IORESOURCE_DISABLED;
	KEXPECT_PFORMAT("[mem 0x00001000-0x00001fff 64bit pref window disabled]", "%pR", &r);
	r.flags = ::zorka::IORESOURCE_MEM | ::zorka::IORESOURCE_UNSET;
	KEXPECT_PFORMAT("[mem size 0x00001000]", "%pR", &r);
	r.start = 0x3f8, r.end = 0x3ff, r.flags = ::zorka::IORESOURCE_IO;
	KEXPECT_PFORMAT("[io  0x03f8-0x03ff]", "%pR", &r);
	r.start = r.end = 5, r.flags = ::zorka::IORESOURCE_IRQ;
	KEXPECT_PFORMAT("[irq 5]", "%pR", &r);
	r.start = 0, r.end = 0xff, r.flags = ::zorka::IORESOURCE_BUS;
	KEXPECT_PFORMAT("[bus 00-ff]", "%pR", &r);
	r.start = 0x1000, r.end = 0x1fff, r.flags = 0;
	KEXPECT_PFORMAT("[??? 0x00001000-0x00001fff flags 0x0]", "%pR", &r);
	r.start = 0x100000000ULL, r.end = 0x1ffffffffULL, r.flags = ::zorka::IORESOURCE_MEM;
	KEXPECT_PFORMAT("      [mem 0x100000000-0x1ffffffff]", "%35pR", &r);
}

KCASE(vsprintf_pointer, restricted_pointers_by_policy)
{
	int saved = ::zorka::kptr_restrict;
	int x;

	::zorka::kptr_restrict = 2;
	KEXPECT_PFORMAT("0000000000000000", "%pK", &x);
	// No reader is known to be privileged yet.
	::zorka::kptr_restrict = 1;
	KEXPECT_PFORMAT("0000000000000000", "%pK", &x);
	::zorka::kptr_restrict = saved;
}

KCASE(vsprintf_pointer, address_only_forms_print_like_plain_p)
{
	char plain[32], other[32];
	int x;

	// Objects of subsystems still to come, and letters with no meaning.
	static const char *const fmts[] = { "%pd", "%pD2", "%pg", "%pC", "%pOF", "%pfwP", "%pZ", "%p" };
	::zorka::snprintf(plain, sizeof(plain), "%p", &x);
	for (const char *fmt : fmts) {
		::zorka::snprintf(other, sizeof(other), fmt, &x);
		KEXPECT_STREQ(other, plain);
	}
	KEXPECT_EQ(::zorka::strlen(plain), 16U);
	::zorka::kptr_restrict = 0;
	::zorka::snprintf(other, sizeof(other), "%pK", &x);
	KEXPECT_STREQ(other, plain);
	// NULL and error values are never hashed.
	KEXPECT_PFORMAT("0000000000000000", "%p", (void *)nullptr);
	KEXPECT_PFORMAT("fffffffffffffffe", "%p", ::zorka::ERR_PTR(-2));
	KEXPECT_PFORMAT("0000000000000000", "%pe", (void *)nullptr);
}
