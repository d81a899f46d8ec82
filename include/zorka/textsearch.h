// Text search over data delivered in blocks (lib/textsearch.cpp, with the
// algorithms "kmp", "bm" and "fsm" in lib/ts_*.cpp).
//
// A configuration is prepared once for a pattern and may be shared; each
// search keeps its position in its own ts_state. The block supplier returns
// the block starting at byte `consumed` of the whole input (0: no more).
#pragma once

#include <zorka/gfp.h>
#include <zorka/list.h>
#include <zorka/module.h>
#include <zorka/types.h>

namespace zorka {

constexpr int TS_AUTOLOAD = 1;	 // load the algorithm's module if missing
constexpr int TS_IGNORECASE = 2; // ASCII/Latin-1 case folding

constexpr unsigned int TS_NO_MATCH = 0xffffffffU;

struct ts_config;

struct ts_state {
	unsigned int offset;
	alignas(8) char cb[48]; // the block supplier's scratch
};
static_assert(sizeof(ts_state::cb) == 48);

struct ts_ops {
	const char *name;
	ts_config *(*init)(const void *pattern, unsigned int len, gfp_t gfp, int flags);
	unsigned int (*find)(ts_config *conf, ts_state *state);
	void (*destroy)(ts_config *conf);
	void *(*get_pattern)(ts_config *conf);
	unsigned int (*get_pattern_len)(ts_config *conf);
	module *owner;
	list_head list;
};

struct alignas(8) ts_config {
	ts_ops *ops;
	int flags;
	unsigned int (*get_next_block)(unsigned int consumed, const u8 **dst, ts_config *conf,
				       ts_state *state);
	void (*finish)(ts_config *conf, ts_state *state);
};

// The linear supplier's scratch in ts_state::cb.
struct ts_linear_state {
	unsigned int len;
	const void *data;
};
static_assert(sizeof(ts_linear_state) <= sizeof(ts_state::cb));

// The algorithm's private data follows the configuration.
inline void *ts_config_priv(ts_config *conf)
{
	return (u8 *)conf + sizeof(ts_config);
}

// A zeroed configuration with payload bytes of private data, or
// ERR_PTR(-ENOMEM).
ts_config *alloc_ts_config(size_t payload, gfp_t gfp);

int textsearch_register(ts_ops *ops);
int textsearch_unregister(ts_ops *ops);
ts_config *textsearch_prepare(const char *algo, const void *pattern, unsigned int len, gfp_t gfp,
			      int flags);
void textsearch_destroy(ts_config *conf);
unsigned int textsearch_find_continuous(ts_config *conf, ts_state *state, const void *data,
					unsigned int len);

// Continues a search after the previous match (or from state->offset).
inline unsigned int textsearch_next(ts_config *conf, ts_state *state)
{
	unsigned int ret = conf->ops->find(conf, state);

	if (conf->finish)
		conf->finish(conf, state);
	return ret;
}

// Searches from the start of the data.
inline unsigned int textsearch_find(ts_config *conf, ts_state *state)
{
	state->offset = 0;
	return textsearch_next(conf, state);
}

inline void *textsearch_get_pattern(ts_config *conf)
{
	return conf->ops->get_pattern(conf);
}

inline unsigned int textsearch_get_pattern_len(ts_config *conf)
{
	return conf->ops->get_pattern_len(conf);
}

// The built-in algorithms, registered at the device initcall.
asmlinkage int init_kmp();
asmlinkage int init_bm();
asmlinkage int init_fsm();

} // namespace zorka
