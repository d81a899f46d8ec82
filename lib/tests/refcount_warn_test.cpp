// Each saturation kind's warning text, once per boot: a program of its own,
// so that no other test has used the once-flags before.
#include <gtest/gtest.h>

#include <string>

#include "host_test.h"

#include <zorka/refcount.h>

using namespace zorka;

namespace {

int occurrences(const std::string &text, const std::string &what)
{
	int n = 0;
	for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
		n++;
	return n;
}

} // namespace

TEST(refcount_warn, each_kind_reports_its_text_once)
{
	struct {
		const char *text;
		void (*event)(refcount_t *r);
	} kinds[] = {
		{"refcount_t: addition on 0; use-after-free.\n",
		 [](refcount_t *r) { refcount_assign(r, 0); refcount_inc(r); }},
		{"refcount_t: saturated; leaking memory.\n",
		 [](refcount_t *r) { refcount_assign(r, REFCOUNT_MAX); refcount_inc(r); }},
		{"refcount_t: underflow; use-after-free.\n",
		 [](refcount_t *r) { refcount_assign(r, 0); (void)refcount_dec_and_test(r); }},
		{"refcount_t: decrement hit 0; leaking memory.\n",
		 [](refcount_t *r) { refcount_assign(r, 1); refcount_drop(r); }},
		{"refcount_t: unknown saturation event!?.\n",
		 [](refcount_t *r) { refcount_warn_saturate(r, (refcount_saturation_type)9); }},
	};
	for (auto &k : kinds) {
		SCOPED_TRACE(k.text);
		zorka_test::expect_warnings w;
		zorka_test::klog_clear();
		refcount_t a, b;
		k.event(&a);
		k.event(&b); // another object, the same kind: no second report
		EXPECT_EQ(refcount_value(&a), (unsigned int)REFCOUNT_SATURATION_VALUE);
		EXPECT_EQ(refcount_value(&b), (unsigned int)REFCOUNT_SATURATION_VALUE);
		EXPECT_EQ(w.count(), 1);
		EXPECT_EQ(occurrences(zorka_test::klog(), k.text), 1) << zorka_test::klog();
	}

	// The increment-if-not-zero overflow shares the text but has its own flag.
	zorka_test::expect_warnings w;
	zorka_test::klog_clear();
	refcount_t r = REFCOUNT_INIT(REFCOUNT_MAX);
	EXPECT_TRUE(refcount_inc_not_zero(&r));
	EXPECT_EQ(occurrences(zorka_test::klog(), "refcount_t: saturated; leaking memory.\n"), 1);

	// So does refcount_dec_not_one's underflow; its flag is not the decrement's.
	zorka_test::klog_clear();
	refcount_assign(&r, 0);
	EXPECT_TRUE(refcount_dec_not_one(&r));
	EXPECT_TRUE(refcount_dec_not_one(&r));
	EXPECT_EQ(occurrences(zorka_test::klog(), "refcount_t: underflow; use-after-free.\n"), 1);
	EXPECT_EQ(w.count(), 2);
}
