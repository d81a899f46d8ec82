// The %p extensions: the table's cases, and the address and calendar forms
// against the host C library.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <ctime>
#include <random>
#include <string>

// The host's names, before host_test.h clears them for the kernel's.
constexpr int host_af_inet = AF_INET;
constexpr int host_af_inet6 = AF_INET6;

#include "host_test.h"
#include "test_seed.h"

#include <uapi/zorka/rtc.h>
#include <zorka/err.h>
#include <zorka/gfp.h>
#include <zorka/ioport.h>
#include <zorka/ktest_case.h>
#include <zorka/printk.h>
#include <zorka/sprintf.h>
#include <zorka/string.h>

#include "pointer_cases.h"

namespace {

std::string format(const char *fmt, const void *p)
{
	char buf[256];
	int n = zorka::snprintf(buf, sizeof(buf), fmt, p);
	EXPECT_EQ(n, (int)strlen(buf)) << fmt;
	return buf;
}

// Where %pI6c deliberately differs from inet_ntop:
//
// | address                                     | %pI6c           | inet_ntop       |
// |---------------------------------------------|-----------------|-----------------|
// | 96 zero bits, then a non-zero 7th word       | hex words       | dotted quad     |
// | ISATAP (bytes 8-11 00/02 00 5e fe)           | dotted quad     | hex words       |
bool ipv4_compatible(const unsigned char *a)
{
	static const unsigned char zero[12] = {};
	return !memcmp(a, zero, 12) && (a[12] | a[13]);
}

bool isatap(const unsigned char *a)
{
	return (a[8] | 2) == 2 && a[9] == 0 && a[10] == 0x5e && a[11] == 0xfe;
}

TEST(vsprintf_pointer, ipv6_compressed_matches_inet_ntop)
{
	const uint64_t seed = zorka_test_seed(20261218);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);

	for (int iter = 0; iter < 20000; iter++) {
		unsigned char a[16];
		// Words are zero often, so that runs of every length appear.
		for (int w = 0; w < 8; w++) {
			unsigned v = rng() % 3 ? 0 : (unsigned)(rng() >> (rng() % 2 ? 48 : 60));
			a[2 * w] = (unsigned char)(v >> 8);
			a[2 * w + 1] = (unsigned char)v;
		}
		if (rng() % 8 == 0) { // IPv4-mapped
			memset(a, 0, 10);
			a[10] = a[11] = 0xff;
		}
		if (ipv4_compatible(a) || isatap(a))
			continue;
		char want[INET6_ADDRSTRLEN];
		ASSERT_TRUE(inet_ntop(host_af_inet6, a, want, sizeof(want)));
		ASSERT_EQ(format("%pI6c", a), want) << "iteration " << iter;
	}
}

TEST(vsprintf_pointer, ipv4_matches_inet_ntop)
{
	const uint64_t seed = zorka_test_seed(20261219);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);

	for (int iter = 0; iter < 2000; iter++) {
		uint32_t v = (uint32_t)rng();
		unsigned char a[4];
		memcpy(a, &v, 4);
		char want[INET_ADDRSTRLEN];
		ASSERT_TRUE(inet_ntop(host_af_inet, a, want, sizeof(want)));
		ASSERT_EQ(format("%pI4", a), want);
		// Host order on this little-endian machine reads the bytes
		// backwards.
		unsigned char r[4] = { a[3], a[2], a[1], a[0] };
		ASSERT_EQ(format("%pI4h", r), want);
	}
}

TEST(vsprintf_pointer, error_names_match_the_c_library)
{
	for (int e = 1; e <= 133; e++) {
		const char *name = strerrorname_np(e);
		std::string got = format("%pe", zorka::ERR_PTR(-e));
		if (e == 41 || e == 58) { // holes
			EXPECT_EQ(got, "-" + std::to_string(e));
			continue;
		}
		ASSERT_NE(name, nullptr) << e;
		EXPECT_EQ(got, std::string("-") + name) << e;
	}
}

TEST(vsprintf_pointer, calendar_time_matches_gmtime)
{
	const uint64_t seed = zorka_test_seed(20261220);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);

	for (int iter = 0; iter < 20000; iter++) {
		// Years 0001 to 9999, and the neighbourhood of the epoch.
		long long t = iter % 4 ? (long long)(rng() % 315537897600ULL) - 62135596800LL
				       : (long long)(rng() % 200000) - 100000;
		time_t ht = (time_t)t;
		struct tm tm;
		ASSERT_TRUE(gmtime_r(&ht, &tm));
		// The year always has four digits.
		char want[64];
		snprintf(want, sizeof(want), "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
			 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
		ASSERT_EQ(format("%ptT", &t), want) << t;
	}
}

} // namespace
