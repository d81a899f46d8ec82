// Token automaton patterns for the "fsm" text search.
#pragma once

#include <zorka/types.h>

namespace zorka {

enum {
	TS_FSM_SPECIFIC,	// the byte `value` only
	TS_FSM_WILDCARD,	// any byte
	TS_FSM_DIGIT,
	TS_FSM_XDIGIT,
	TS_FSM_PRINT,
	TS_FSM_ALPHA,
	TS_FSM_ALNUM,
	TS_FSM_ASCII,
	TS_FSM_CNTRL,
	TS_FSM_GRAPH,
	TS_FSM_LOWER,
	TS_FSM_UPPER,
	TS_FSM_PUNCT,
	TS_FSM_SPACE,
	__TS_FSM_TYPE_MAX,
};
constexpr int TS_FSM_TYPE_MAX = __TS_FSM_TYPE_MAX - 1;

enum {
	TS_FSM_SINGLE,		// exactly one
	TS_FSM_PERHAPS,		// zero or one
	TS_FSM_ANY,		// zero or more
	TS_FSM_MULTI,		// one or more
	TS_FSM_HEAD_IGNORE,	// skip leading bytes of this class; first token only
	__TS_FSM_RECUR_MAX,
};
constexpr int TS_FSM_RECUR_MAX = __TS_FSM_RECUR_MAX - 1;

struct ts_fsm_token {
	u16 type;
	u8 recur;
	u8 value;
};
static_assert(sizeof(ts_fsm_token) == 4);

} // namespace zorka
