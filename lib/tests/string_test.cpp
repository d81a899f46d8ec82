// String and memory routines against the host C library where the convention
// is the same, and against their own convention (string_cases.h) where not.
//
// Random inputs come from a fixed seed; set ZORKA_TEST_SEED to try another.
#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "host_test.h"

#include <zorka/ctype.h>
#include <zorka/errno.h>
#include <zorka/string.h>

#include "string_cases.h"

namespace {

uint64_t test_seed()
{
	const char *env = getenv("ZORKA_TEST_SEED");
	return env ? strtoull(env, nullptr, 0) : 0x5eed0105;
}

std::string seed_note(uint64_t seed)
{
	return "seed " + std::to_string(seed) + " (set ZORKA_TEST_SEED to replay)";
}

// Short strings over a small alphabet, so that searches and spans hit.
std::string random_string(std::mt19937_64 &rng, size_t max_len)
{
	static const char alphabet[] = "abcAB,;\t \xe0\xc0";
	std::string s(rng() % (max_len + 1), 'a');
	for (char &c : s)
		c = alphabet[rng() % (sizeof(alphabet) - 1)];
	return s;
}

bool is_ascii(const std::string &s)
{
	for (unsigned char c : s)
		if (c >= 0x80)
			return false;
	return true;
}

int sign(int v)
{
	return (v > 0) - (v < 0);
}

// Two pages, the second inaccessible: a read past the first page faults.
class guarded_page {
public:
	guarded_page()
	{
		size_ = (size_t)sysconf(_SC_PAGESIZE);
		base_ = (char *)mmap(nullptr, 2 * size_, PROT_READ | PROT_WRITE,
				     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		if (base_ == MAP_FAILED)
			abort();
		mprotect(base_ + size_, size_, PROT_NONE);
		memset(base_, 'q', size_);
	}
	~guarded_page() { munmap(base_, 2 * size_); }
	// The address n bytes before the inaccessible page.
	char *tail(size_t n) const { return base_ + size_ - n; }

private:
	char *base_;
	size_t size_;
};

} // namespace

TEST(string_host, ctype_ascii_matches_host)
{
	for (int c = 0; c < 128; c++) {
		SCOPED_TRACE(c);
		EXPECT_EQ(zorka::isalnum(c), !!::isalnum(c));
		EXPECT_EQ(zorka::isalpha(c), !!::isalpha(c));
		EXPECT_EQ(zorka::iscntrl(c), !!::iscntrl(c));
		EXPECT_EQ(zorka::isdigit(c), !!::isdigit(c));
		EXPECT_EQ(zorka::isgraph(c), !!::isgraph(c));
		EXPECT_EQ(zorka::islower(c), !!::islower(c));
		EXPECT_EQ(zorka::isprint(c), !!::isprint(c));
		EXPECT_EQ(zorka::ispunct(c), !!::ispunct(c));
		EXPECT_EQ(zorka::isspace(c), !!::isspace(c));
		EXPECT_EQ(zorka::isupper(c), !!::isupper(c));
		EXPECT_EQ(zorka::isxdigit(c), !!::isxdigit(c));
		EXPECT_EQ(zorka::tolower(c), ::tolower(c));
	}
}

TEST(string_host, ctype_latin1_upper_half)
{
	struct row {
		int c;
		zorka::u8 mask;
	};
	using namespace zorka;
	static const row rows[] = {
		{ 0x80, 0 }, { 0x9f, 0 }, { 0xa0, _S | _SP }, { 0xa1, _P }, { 0xbf, _P },
		{ 0xc0, _U }, { 0xd6, _U }, { 0xd7, _P }, { 0xd8, _U }, { 0xde, _U },
		{ 0xdf, _L }, { 0xf6, _L }, { 0xf7, _P }, { 0xf8, _L }, { 0xff, _L },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.c);
		EXPECT_EQ(zorka::_ctype[r.c], r.mask);
	}
	EXPECT_EQ(zorka::tolower(0xc0), 0xe0);
	EXPECT_EQ(zorka::tolower(0xde), 0xfe);
	EXPECT_EQ(zorka::tolower(0xd7), 0xd7);
	EXPECT_TRUE(zorka::isprint(0xa0));
	EXPECT_FALSE(zorka::isprint(0x80));
}

TEST(string_host, copies_and_searches_match_host)
{
	const uint64_t seed = test_seed();
	SCOPED_TRACE(seed_note(seed));
	std::mt19937_64 rng(seed);

	for (int iter = 0; iter < 4000; iter++) {
		std::string a = random_string(rng, 12);
		std::string b = random_string(rng, 6);
		size_t n = rng() % 16;
		SCOPED_TRACE("a=\"" + a + "\" b=\"" + b + "\" n=" + std::to_string(n));
		char mine[48], host[48];

		auto reset = [&] {
			memset(mine, 'Z', sizeof(mine));
			memset(host, 'Z', sizeof(host));
			memcpy(mine, a.c_str(), a.size() + 1);
			memcpy(host, a.c_str(), a.size() + 1);
		};

		reset();
		EXPECT_EQ(zorka::strcpy(mine, b.c_str()), mine);
		::strcpy(host, b.c_str());
		EXPECT_EQ(memcmp(mine, host, sizeof(mine)), 0) << "strcpy";

		reset();
		EXPECT_EQ(zorka::stpcpy(mine, b.c_str()) - mine, ::stpcpy(host, b.c_str()) - host);
		EXPECT_EQ(memcmp(mine, host, sizeof(mine)), 0) << "stpcpy";

		reset();
		EXPECT_EQ(zorka::strcat(mine, b.c_str()), mine);
		::strcat(host, b.c_str());
		EXPECT_EQ(memcmp(mine, host, sizeof(mine)), 0) << "strcat";

		reset();
		EXPECT_EQ(zorka::strncpy(mine, b.c_str(), n), mine);
		::strncpy(host, b.c_str(), n);
		EXPECT_EQ(memcmp(mine, host, sizeof(mine)), 0) << "strncpy";

		reset();
		EXPECT_EQ(zorka::strncat(mine, b.c_str(), n), mine);
		::strncat(host, b.c_str(), n);
		EXPECT_EQ(memcmp(mine, host, sizeof(mine)), 0) << "strncat";

		const char *as = a.c_str(), *bs = b.c_str();
		EXPECT_EQ(zorka::strspn(as, bs), ::strspn(as, bs));
		EXPECT_EQ(zorka::strcspn(as, bs), ::strcspn(as, bs));
		EXPECT_EQ(zorka::strpbrk(as, bs), ::strpbrk(as, bs));
		EXPECT_EQ(zorka::strstr(as, bs), ::strstr(as, bs));
		// Without a NUL inside the first n bytes, strnstr is strstr limited to them.
		const char *in = ::strstr(as, bs);
		const char *want = in && (size_t)(in - as) + b.size() <= n ? in : nullptr;
		if (n <= a.size())
			EXPECT_EQ(zorka::strnstr(as, bs, n), want);
		int c = b.empty() ? 'a' : b[0];
		EXPECT_EQ(zorka::strchrnul(as, c), ::strchrnul(as, c));

		EXPECT_EQ(zorka::strcmp(as, bs), sign(::strcmp(as, bs)));
		EXPECT_EQ(zorka::strncmp(as, bs, n), sign(::strncmp(as, bs, n)));
		// The host folds only ASCII letters (C locale).
		if (is_ascii(a) && is_ascii(b)) {
			EXPECT_EQ(sign(zorka::strcasecmp(as, bs)), sign(::strcasecmp(as, bs)));
			EXPECT_EQ(sign(zorka::strncasecmp(as, bs, n)), sign(::strncasecmp(as, bs, n)));
		}

		reset();
		char *sm = mine, *sh = host;
		for (;;) {
			char *tm = zorka::strsep(&sm, bs);
			char *th = ::strsep(&sh, bs);
			ASSERT_EQ(tm ? tm - mine : -1, th ? th - host : -1) << "strsep";
			ASSERT_EQ(sm ? sm - mine : -1, sh ? sh - host : -1) << "strsep";
			if (!tm)
				break;
		}
		EXPECT_EQ(memcmp(mine, host, sizeof(mine)), 0) << "strsep";

		if (HasFailure())
			break;
	}
}

// strscpy against the definition: the copied length or -E2BIG with a
// truncated, terminated copy, and no byte written at or beyond count.
TEST(string_host, strscpy_all_lengths_and_alignments)
{
	alignas(16) char src[48];
	alignas(16) char dst[48];

	for (size_t so = 0; so < 8; so++)
		for (size_t doff = 0; doff < 8; doff += 3)
			for (size_t len = 0; len < 20; len++)
				for (size_t count = 0; count < 24; count++) {
					memset(src, 'q', sizeof(src));
					for (size_t i = 0; i < len; i++)
						src[so + i] = (char)('A' + i);
					src[so + len] = '\0';
					memset(dst, 'Z', sizeof(dst));

					ssize_t r = zorka::strscpy(dst + doff, src + so, count);
					SCOPED_TRACE(testing::Message() << "src+" << so << " dst+" << doff
						     << " len " << len << " count " << count);
					if (len < count) {
						ASSERT_EQ(r, (ssize_t)len);
						ASSERT_EQ(memcmp(dst + doff, src + so, len + 1), 0);
						// Source bytes past the NUL never reach the destination.
						for (size_t i = doff + len + 1; i < doff + count; i++)
							ASSERT_NE(dst[i], 'q') << "byte " << i;
					} else {
						ASSERT_EQ(r, -E2BIG);
						if (count) {
							ASSERT_EQ(memcmp(dst + doff, src + so, count - 1), 0);
							ASSERT_EQ(dst[doff + count - 1], '\0');
						}
					}
					for (size_t i = 0; i < doff; i++)
						ASSERT_EQ(dst[i], 'Z');
					for (size_t i = doff + count; i < sizeof(dst); i++)
						ASSERT_EQ(dst[i], 'Z') << "byte " << i;
				}
}

TEST(string_host, strscpy_pad_zeroes_to_count)
{
	char dst[24];

	for (size_t len = 0; len < 12; len++)
		for (size_t count = 1; count < 20; count++) {
			std::string src(len, 'x');
			memset(dst, 'Z', sizeof(dst));
			ssize_t r = zorka::strscpy_pad(dst, src.c_str(), count);
			ASSERT_EQ(r, len < count ? (ssize_t)len : -E2BIG);
			size_t kept = len < count ? len : count - 1;
			for (size_t i = 0; i < sizeof(dst); i++)
				ASSERT_EQ(dst[i], i < kept ? 'x' : i < count ? '\0' : 'Z')
					<< "len " << len << " count " << count << " byte " << i;
		}
}

TEST(string_host, strscpy_stays_within_the_source_page)
{
	guarded_page page;
	char dst[64];

	// Terminated strings ending on the page's last byte, at every alignment.
	for (size_t len = 0; len < 24; len++) {
		char *src = page.tail(len + 1);
		memset(src, 'k', len);
		src[len] = '\0';
		EXPECT_EQ(zorka::strscpy(dst, src, sizeof(dst)), (ssize_t)len);
		EXPECT_EQ(memcmp(dst, src, len + 1), 0);
	}
	// Unterminated up to the page end, with count exactly reaching it.
	for (size_t n = 1; n < 24; n++) {
		char *src = page.tail(n);
		memset(src, 'k', n);
		EXPECT_EQ(zorka::strscpy(dst, src, n), -E2BIG);
		EXPECT_EQ(strlen(dst), n - 1);
	}
}

TEST(string_host, strscpy_huge_count_warns_once)
{
	char dst[4] = "zzz";
	zorka_test::expect_warnings w;

	// One-time: the count is per process, so this test runs once per process.
	EXPECT_EQ(zorka::strscpy(dst, "a", 1UL << 31), -E2BIG);
	EXPECT_EQ(zorka::strscpy(dst, "a", ~0UL), -E2BIG);
	EXPECT_EQ(w.count(), 1);
	EXPECT_STREQ(dst, "zzz");
	// The largest count accepted; the buffer must hold a whole word.
	char big[16];
	EXPECT_EQ(zorka::strscpy(big, "a", (1UL << 31) - 1), 1);
	EXPECT_EQ(w.count(), 1);
}

TEST(string_host, strnstr_reads_only_len_bytes)
{
	guarded_page page;
	char *s = page.tail(4);

	memcpy(s, "abcd", 4); // no terminator before the inaccessible page
	EXPECT_EQ(zorka::strnstr(s, "cd", 4), s + 2);
	EXPECT_EQ(zorka::strnstr(s, "de", 4), nullptr);
	EXPECT_EQ(zorka::strnstr(s, "abcde", 4), nullptr);
	// A NUL inside the length does not end the search.
	char buf[] = "ab\0cd";
	EXPECT_EQ(zorka::strnstr(buf, "cd", 5), buf + 3);
}

TEST(string_host, memchr_inv_all_alignments)
{
	alignas(16) unsigned char buf[96];

	for (size_t off = 0; off < 8; off++)
		for (size_t len = 0; len < 80; len++)
			for (size_t pos = 0; pos <= len; pos++) {
				memset(buf, 0xa5, sizeof(buf));
				if (pos < len)
					buf[off + pos] = 0x5a;
				void *want = pos < len ? buf + off + pos : nullptr;
				ASSERT_EQ(zorka::memchr_inv(buf + off, 0xa5, len), want)
					<< "offset " << off << " length " << len << " at " << pos;
			}
}

// A BUG ends the program; printk's text sits in the captured log, so the
// dying child prints it on the way out for the death test to see.
static void print_klog_and_exit(int)
{
	const std::string &log = zorka_test::klog();
	ssize_t r = write(2, log.data(), log.size());
	(void)r;
	_exit(1);
}

TEST(string_host_death, strlcat_with_overlong_destination_is_a_bug)
{
	char buf[8] = "abc";

	EXPECT_DEATH(zorka::strlcat(buf, "x", 3), "kernel BUG at .*string.cpp");
	EXPECT_DEATH(zorka::strlcat(buf, "x", 0), "kernel BUG at .*string.cpp");
	// One byte of room left is not an overrun.
	EXPECT_EQ(zorka::strlcat(buf, "xyz", 4), 6UL);
	EXPECT_STREQ(buf, "abc");
}

TEST(string_host_death, fortify_panic_reports_then_stops)
{
	EXPECT_DEATH(
		{
			zorka_test::klog_clear();
			signal(SIGABRT, print_klog_and_exit);
			zorka::fortify_panic("memcpy");
		},
		"kernel BUG at .*string.cpp(.|\n)*detected buffer overflow in memcpy\n");
}
