// Text search cases shared by the host test and the in-kernel suite (where
// the algorithms registered themselves at the device initcall).
#include <zorka/err.h>
#include <zorka/errno.h>
#include <zorka/textsearch.h>
#include <zorka/textsearch_fsm.h>

namespace ts_cases {

inline unsigned int find_in(zorka::ts_config *conf, zorka::ts_state *st, const char *text)
{
	return zorka::textsearch_find_continuous(conf, st, text, (unsigned int)__builtin_strlen(text));
}

} // namespace ts_cases

KCASE(textsearch, prepare_errors)
{
	using namespace zorka;
	KEXPECT_EQ(PTR_ERR(textsearch_prepare("nosuch", "x", 1, GFP_KERNEL, 0)), -ENOENT);
	KEXPECT_EQ(PTR_ERR(textsearch_prepare("nosuch", "x", 1, GFP_KERNEL, TS_AUTOLOAD)), -ENOENT);
	KEXPECT_EQ(PTR_ERR(textsearch_prepare("kmp", "x", 0, GFP_KERNEL, 0)), -EINVAL);
	ts_fsm_token t[2] = {{TS_FSM_DIGIT, TS_FSM_MULTI, 0}, {TS_FSM_SPECIFIC, TS_FSM_SINGLE, '.'}};
	KEXPECT_EQ(PTR_ERR(textsearch_prepare("fsm", t, 8, GFP_KERNEL, TS_IGNORECASE)), -EINVAL);
	KEXPECT_EQ(PTR_ERR(textsearch_prepare("fsm", t, 6, GFP_KERNEL, 0)), -EINVAL);
	ts_fsm_token head_only = {TS_FSM_WILDCARD, TS_FSM_HEAD_IGNORE, 0};
	KEXPECT_EQ(PTR_ERR(textsearch_prepare("fsm", &head_only, 4, GFP_KERNEL, 0)), -EINVAL);
	ts_fsm_token head_late[2] = {{TS_FSM_DIGIT, TS_FSM_SINGLE, 0}, {TS_FSM_WILDCARD, TS_FSM_HEAD_IGNORE, 0}};
	KEXPECT_EQ(PTR_ERR(textsearch_prepare("fsm", head_late, 8, GFP_KERNEL, 0)), -EINVAL);
	ts_fsm_token bad_type = {14, TS_FSM_SINGLE, 0};
	KEXPECT_EQ(PTR_ERR(textsearch_prepare("fsm", &bad_type, 4, GFP_KERNEL, 0)), -EINVAL);
}

KCASE(textsearch, kmp_continues_after_a_match_and_folds_case)
{
	using namespace zorka;
	ts_state st;
	ts_config *c = textsearch_prepare("kmp", "abab", 4, GFP_KERNEL, 0);
	KEXPECT_FALSE(IS_ERR(c));
	if (IS_ERR(c))
		return;
	KEXPECT_EQ(ts_cases::find_in(c, &st, "abababab"), 0U);
	KEXPECT_EQ(textsearch_next(c, &st), 4U); // not the overlapping one at 2
	KEXPECT_EQ(textsearch_next(c, &st), TS_NO_MATCH);
	KEXPECT_EQ(textsearch_get_pattern_len(c), 4U);
	textsearch_destroy(c);

	c = textsearch_prepare("kmp", "HeLLo", 5, GFP_KERNEL, TS_IGNORECASE);
	KEXPECT_EQ(ts_cases::find_in(c, &st, "say hello"), 4U);
	textsearch_destroy(c);
}

KCASE(textsearch, bm_finds_a_match_at_the_very_end)
{
	using namespace zorka;
	ts_state st;
	ts_config *c = textsearch_prepare("bm", "needle", 6, GFP_KERNEL, 0);
	KEXPECT_FALSE(IS_ERR(c));
	if (IS_ERR(c))
		return;
	KEXPECT_EQ(ts_cases::find_in(c, &st, "haystack with a needle"), 16U);
	KEXPECT_EQ(textsearch_next(c, &st), TS_NO_MATCH);
	KEXPECT_EQ(ts_cases::find_in(c, &st, "needl"), TS_NO_MATCH);
	textsearch_destroy(c);

	c = textsearch_prepare("bm", "NeEd", 4, GFP_KERNEL, TS_IGNORECASE);
	KEXPECT_EQ(ts_cases::find_in(c, &st, "xxneedxx"), 2U);
	textsearch_destroy(c);
}

KCASE(textsearch, fsm_strict_and_head_ignore)
{
	using namespace zorka;
	ts_state st;
	ts_fsm_token t[3] = {{TS_FSM_DIGIT, TS_FSM_MULTI, 0}, {TS_FSM_SPECIFIC, TS_FSM_SINGLE, '.'}};
	ts_config *c = textsearch_prepare("fsm", t, 8, GFP_KERNEL, 0);
	KEXPECT_FALSE(IS_ERR(c));
	if (IS_ERR(c))
		return;
	KEXPECT_EQ(ts_cases::find_in(c, &st, "123."), 0U);
	KEXPECT_EQ(st.offset, 4U);
	KEXPECT_EQ(ts_cases::find_in(c, &st, "x123."), TS_NO_MATCH);
	KEXPECT_EQ(textsearch_get_pattern_len(c), 8U);
	textsearch_destroy(c);

	t[0] = {TS_FSM_WILDCARD, TS_FSM_HEAD_IGNORE, 0};
	t[1] = {TS_FSM_DIGIT, TS_FSM_MULTI, 0};
	t[2] = {TS_FSM_SPECIFIC, TS_FSM_SINGLE, '.'};
	c = textsearch_prepare("fsm", t, 12, GFP_KERNEL, 0);
	KEXPECT_EQ(ts_cases::find_in(c, &st, "x123."), 1U);
	KEXPECT_EQ(ts_cases::find_in(c, &st, "ab 12x 345."), 7U);
	textsearch_destroy(c);
}
