// Token automaton text search: a pattern of byte classes with
// recurrences, matched strictly at the current position unless the first
// token skips a head of its class.
#include <zorka/ctype.h>
#include <zorka/err.h>
#include <zorka/errno.h>
#include <zorka/init.h>
#include <zorka/string.h>
#include <zorka/textsearch.h>
#include <zorka/textsearch_fsm.h>

namespace zorka {

namespace {

struct ts_fsm {
	unsigned int ntokens;
	ts_fsm_token tokens[];
};

constexpr u16 _A = 0x100; // ASCII
constexpr u16 _W = 0x200; // any byte

constexpr u16 token_map[TS_FSM_TYPE_MAX + 1] = {
	0,			// TS_FSM_SPECIFIC
	_W,			// TS_FSM_WILDCARD
	_D,			// TS_FSM_DIGIT
	_D | _X,		// TS_FSM_XDIGIT
	_P | _U | _L | _D | _SP, // TS_FSM_PRINT
	_U | _L,		// TS_FSM_ALPHA
	_U | _L | _D,		// TS_FSM_ALNUM
	_A,			// TS_FSM_ASCII
	_C,			// TS_FSM_CNTRL
	_P | _U | _L | _D,	// TS_FSM_GRAPH
	_L,			// TS_FSM_LOWER
	_U,			// TS_FSM_UPPER
	_P,			// TS_FSM_PUNCT
	_S,			// TS_FSM_SPACE
};
static_assert(token_map[TS_FSM_PRINT] == 0x97 && token_map[TS_FSM_XDIGIT] == 0x44);

inline u16 class_bits(u8 c)
{
	return (u16)(_W | (c < 128 ? _A : 0) | _ctype[c]);
}

inline bool match_token(const ts_fsm_token *t, u8 d)
{
	if (t->type)
		return (class_bits(d) & t->type) != 0;
	return t->value == d;
}

// The position in the input, fetching blocks as it moves on.
struct cursor {
	ts_config *conf;
	ts_state *state;
	unsigned int consumed, idx = 0, len = 0;
	const u8 *data = nullptr;

	bool end_of_data()
	{
		if (likely(idx < len))
			return false;
		consumed += idx;
		idx = 0;
		len = conf->get_next_block(consumed, &data, conf, state);
		return len == 0;
	}
	u8 byte() const { return data[idx]; }
	unsigned int pos() const { return consumed + idx; }
};

unsigned int fsm_find(ts_config *conf, ts_state *state)
{
	auto *fsm = (ts_fsm *)ts_config_priv(conf);
	cursor cur = {conf, state, state->offset};
	unsigned int match_start, tok_idx;
	bool strict;

	if (cur.end_of_data())
		return TS_NO_MATCH;

	strict = fsm->tokens[0].recur != TS_FSM_HEAD_IGNORE;

startover:
	match_start = cur.pos();
	for (tok_idx = 0; tok_idx < fsm->ntokens; tok_idx++) {
		const ts_fsm_token *t = &fsm->tokens[tok_idx];
		const ts_fsm_token *next =
			tok_idx < fsm->ntokens - 1 ? &fsm->tokens[tok_idx + 1] : nullptr;

		switch (t->recur) {
		case TS_FSM_SINGLE:
			if (cur.end_of_data())
				return TS_NO_MATCH;
			if (!match_token(t, cur.byte()))
				goto mismatch;
			break;

		case TS_FSM_PERHAPS:
			if (cur.end_of_data() || !match_token(t, cur.byte()))
				continue;
			break;

		case TS_FSM_MULTI:
			if (cur.end_of_data())
				return TS_NO_MATCH;
			if (!match_token(t, cur.byte()))
				goto mismatch;
			cur.idx++;
			[[fallthrough]];

		case TS_FSM_ANY:
			if (!next)
				goto found;
			if (cur.end_of_data())
				continue;
			while (!match_token(next, cur.byte())) {
				if (!match_token(t, cur.byte()))
					goto mismatch;
				cur.idx++;
				if (cur.end_of_data())
					return TS_NO_MATCH;
			}
			continue;

		case TS_FSM_HEAD_IGNORE:
			if (cur.end_of_data())
				continue;
			while (!match_token(next, cur.byte())) {
				// A byte outside the head's class: the user
				// said what may be skipped, so no restart.
				if (!match_token(t, cur.byte()))
					return TS_NO_MATCH;
				cur.idx++;
				if (cur.end_of_data())
					return TS_NO_MATCH;
			}
			match_start = cur.pos();
			continue;
		}
		cur.idx++;
	}

found:
	state->offset = cur.pos();
	return match_start;

mismatch:
	if (strict)
		return TS_NO_MATCH;
	cur.idx++;
	goto startover;
}

ts_config *fsm_init(const void *pattern, unsigned int len, gfp_t gfp, int flags)
{
	const auto *tokens = (const ts_fsm_token *)pattern;
	unsigned int ntokens = len / sizeof(ts_fsm_token);

	if (len % sizeof(ts_fsm_token) || ntokens < 1)
		return ERR_PTR<ts_config>(-EINVAL);
	if (flags & TS_IGNORECASE)
		return ERR_PTR<ts_config>(-EINVAL);

	for (unsigned int i = 0; i < ntokens; i++) {
		ts_fsm_token t;
		memcpy(&t, &tokens[i], sizeof(t));
		if (t.type > TS_FSM_TYPE_MAX || t.recur > TS_FSM_RECUR_MAX)
			return ERR_PTR<ts_config>(-EINVAL);
		if (t.recur == TS_FSM_HEAD_IGNORE && (i != 0 || i == ntokens - 1))
			return ERR_PTR<ts_config>(-EINVAL);
	}

	ts_config *conf = alloc_ts_config(sizeof(ts_fsm) + len, gfp);
	if (IS_ERR(conf))
		return conf;

	conf->flags = flags;
	auto *fsm = (ts_fsm *)ts_config_priv(conf);
	fsm->ntokens = ntokens;
	memcpy(fsm->tokens, pattern, len);
	for (unsigned int i = 0; i < ntokens; i++)
		fsm->tokens[i].type = token_map[fsm->tokens[i].type];
	return conf;
}

void *fsm_get_pattern(ts_config *conf)
{
	return ((ts_fsm *)ts_config_priv(conf))->tokens;
}

unsigned int fsm_get_pattern_len(ts_config *conf)
{
	return ((ts_fsm *)ts_config_priv(conf))->ntokens * sizeof(ts_fsm_token);
}

constinit ts_ops fsm_ops = {
	.name = "fsm",
	.init = fsm_init,
	.find = fsm_find,
	.destroy = nullptr,
	.get_pattern = fsm_get_pattern,
	.get_pattern_len = fsm_get_pattern_len,
	.owner = THIS_MODULE,
	.list = LIST_HEAD_INIT(fsm_ops.list),
};

} // namespace

asmlinkage int init_fsm()
{
	return textsearch_register(&fsm_ops);
}
device_initcall(init_fsm);

} // namespace zorka
