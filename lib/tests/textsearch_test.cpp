// Text search against std::string::find on random texts over small
// alphabets (so that partial matches abound), in one block and split into
// many; the token automaton against std::string::find at each start and
// against std::regex for class patterns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "host_test.h"

#include <zorka/ktest_case.h>

#include "test_seed.h"
#include "textsearch_cases.h"

using namespace zorka;

namespace {

// The algorithms register themselves at a device initcall in the kernel.
const int registered = (init_kmp(), init_bm(), init_fsm(), 0);

std::string random_text(std::mt19937_64 &rng, size_t n, const char *alphabet)
{
	size_t k = strlen(alphabet);
	std::string s;
	for (size_t i = 0; i < n; i++)
		s += alphabet[rng() % k];
	return s;
}

// Blocks cut at fixed boundaries; the state's scratch points at them.
struct blocks {
	std::string text;
	std::vector<unsigned int> starts; // ascending, starts[0] = 0
};

unsigned int next_block(unsigned int consumed, const u8 **dst, ts_config *, ts_state *state)
{
	blocks *b;
	memcpy(&b, state->cb, sizeof(b));
	if (consumed >= b->text.size())
		return 0;
	auto it = std::upper_bound(b->starts.begin(), b->starts.end(), consumed);
	unsigned int end = it == b->starts.end() ? (unsigned int)b->text.size() : *it;
	*dst = (const u8 *)b->text.data() + consumed;
	return end - consumed;
}

std::vector<unsigned int> all_matches(ts_config *c, ts_state *st)
{
	std::vector<unsigned int> r;
	for (unsigned int p = textsearch_find(c, st); p != TS_NO_MATCH; p = textsearch_next(c, st))
		r.push_back(p);
	return r;
}

// Non-overlapping occurrences, left to right; within_block limits them
// to those inside one block.
std::vector<unsigned int> expected(const blocks &b, const std::string &pat, bool within_block)
{
	std::vector<unsigned int> r;
	size_t from = 0;
	for (;;) {
		size_t p = b.text.find(pat, from);
		while (p != std::string::npos && within_block) {
			auto it = std::upper_bound(b.starts.begin(), b.starts.end(), p);
			size_t end = it == b.starts.end() ? b.text.size() : *it;
			if (p + pat.size() <= end)
				break;
			p = b.text.find(pat, p + 1);
		}
		if (p == std::string::npos)
			return r;
		r.push_back((unsigned int)p);
		from = p + pat.size();
	}
}

std::string lower(std::string s)
{
	for (auto &c : s)
		c = (char)tolower(c);
	return s;
}

} // namespace

TEST(textsearch_random, kmp_and_bm_match_std_find)
{
	ASSERT_EQ(registered, 0);
	const uint64_t seed = zorka_test_seed(0x7e57);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);
	const char *alphabets[] = {"ab", "abc", "abcd"};

	for (int round = 0; round < 3000; round++) {
		const char *alpha = alphabets[round % 3];
		blocks b;
		b.text = random_text(rng, rng() % 300, alpha);
		std::string pat = random_text(rng, 1 + rng() % 8, alpha);
		bool icase = round % 4 == 0;
		if (icase)
			for (auto &ch : b.text)
				if (rng() % 2)
					ch = (char)toupper(ch);
		b.starts = {0};
		bool split = round % 2 == 1;
		if (split)
			for (unsigned int p = 1; p < b.text.size(); p += 1 + rng() % 40)
				b.starts.push_back(p);
		blocks folded = b;
		if (icase)
			folded.text = lower(b.text);

		for (const char *algo : {"kmp", "bm"}) {
			SCOPED_TRACE(std::string(algo) + " '" + pat + "' in '" + b.text + "'" +
				     (icase ? " ignoring case" : ""));
			ts_config *c = textsearch_prepare(algo, pat.data(), (unsigned int)pat.size(),
							  GFP_KERNEL, icase ? TS_IGNORECASE : 0);
			ASSERT_FALSE(IS_ERR(c));
			c->get_next_block = next_block;
			ts_state st;
			blocks *bp = &b;
			memcpy(st.cb, &bp, sizeof(bp));
			// Boyer-Moore finds the matches that lie within one block.
			bool within = std::string(algo) == "bm";
			EXPECT_EQ(all_matches(c, &st), expected(folded, pat, within));
			textsearch_destroy(c);
		}
	}
}

// In strict mode a pattern of single bytes matches exactly where the text
// has it at the start offset.
TEST(textsearch_random, fsm_strict_matches_find_at_each_offset)
{
	const uint64_t seed = zorka_test_seed(0xf5a);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);
	for (int round = 0; round < 500; round++) {
		std::string text = random_text(rng, 1 + rng() % 60, "ab");
		std::string pat = random_text(rng, 1 + rng() % 4, "ab");
		std::vector<ts_fsm_token> toks;
		for (char ch : pat)
			toks.push_back({TS_FSM_SPECIFIC, TS_FSM_SINGLE, (u8)ch});
		ts_config *c = textsearch_prepare("fsm", toks.data(), (unsigned int)(4 * toks.size()),
						  GFP_KERNEL, 0);
		ASSERT_FALSE(IS_ERR(c));
		ts_state st;
		for (unsigned int off = 0; off < text.size(); off++) {
			textsearch_find_continuous(c, &st, text.data(), (unsigned int)text.size());
			st.offset = off;
			unsigned int got = textsearch_next(c, &st);
			bool here = text.compare(off, pat.size(), pat) == 0;
			ASSERT_EQ(got, here ? off : TS_NO_MATCH) << "'" << pat << "' in '" << text << "' at " << off;
			if (here)
				EXPECT_EQ(st.offset, off + pat.size());
		}
		textsearch_destroy(c);
	}
}

// Class tokens with recurrences against the equivalent regular expression,
// anchored (strict) and searched (head-ignore), over blocks of one byte.
TEST(textsearch_random, fsm_classes_match_regex)
{
	const uint64_t seed = zorka_test_seed(0xf5b);
	ZORKA_SEED_TRACE(seed);
	std::mt19937_64 rng(seed);
	// digits, then a dot, then maybe one letter, then any spaces
	const ts_fsm_token body[] = {{TS_FSM_DIGIT, TS_FSM_MULTI, 0},
				     {TS_FSM_SPECIFIC, TS_FSM_SINGLE, '.'},
				     {TS_FSM_ALPHA, TS_FSM_PERHAPS, 0},
				     {TS_FSM_SPACE, TS_FSM_ANY, 0}};
	std::vector<ts_fsm_token> strict(body, body + 4);
	std::vector<ts_fsm_token> head = strict;
	head.insert(head.begin(), {TS_FSM_WILDCARD, TS_FSM_HEAD_IGNORE, 0});
	const std::regex re("[0-9]+\\.[A-Za-z]?");

	for (int round = 0; round < 1000; round++) {
		blocks b;
		b.text = random_text(rng, rng() % 40, "0123.a Z");
		b.starts.clear();
		for (unsigned int p = 0; p < b.text.size() || p == 0; p++)
			b.starts.push_back(p);
		SCOPED_TRACE("'" + b.text + "'");
		for (bool is_head : {false, true}) {
			auto &toks = is_head ? head : strict;
			ts_config *c = textsearch_prepare("fsm", toks.data(), (unsigned int)(4 * toks.size()),
							  GFP_KERNEL, 0);
			ASSERT_FALSE(IS_ERR(c));
			c->get_next_block = next_block;
			ts_state st;
			blocks *bp = &b;
			memcpy(st.cb, &bp, sizeof(bp));
			unsigned int got = textsearch_find(c, &st);
			std::smatch m;
			bool found = is_head ? std::regex_search(b.text, m, re)
					     : std::regex_search(b.text, m, re, std::regex_constants::match_continuous);
			ASSERT_EQ(got, found ? (unsigned int)m.position(0) : TS_NO_MATCH) << (is_head ? "head" : "strict");
			textsearch_destroy(c);
		}
	}
}

TEST(textsearch_random, registration)
{
	ts_ops dup = {};
	dup.name = "kmp";
	ts_ops none = {};
	EXPECT_EQ(textsearch_register(&none), -EINVAL);
	ts_config *c = textsearch_prepare("kmp", "x", 1, GFP_KERNEL, 0);
	ASSERT_FALSE(IS_ERR(c));
	dup.init = c->ops->init;
	dup.find = c->ops->find;
	dup.get_pattern = c->ops->get_pattern;
	dup.get_pattern_len = c->ops->get_pattern_len;
	textsearch_destroy(c);
	EXPECT_EQ(textsearch_register(&dup), -EEXIST);
	EXPECT_EQ(textsearch_unregister(&dup), -ENOENT);
	dup.name = "kmp2";
	EXPECT_EQ(textsearch_register(&dup), 0);
	c = textsearch_prepare("kmp2", "ab", 2, GFP_KERNEL, 0);
	ASSERT_FALSE(IS_ERR(c));
	ts_state st;
	EXPECT_EQ(textsearch_find_continuous(c, &st, "xxab", 4), 2u);
	textsearch_destroy(c);
	EXPECT_EQ(textsearch_unregister(&dup), 0);
	EXPECT_EQ(PTR_ERR(textsearch_prepare("kmp2", "ab", 2, GFP_KERNEL, 0)), -ENOENT);
}
