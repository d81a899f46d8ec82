// Knuth-Morris-Pratt text search: the automaton state (matched prefix
// length) carries across blocks, so matches spanning blocks are found.
#include <zorka/ctype.h>
#include <zorka/err.h>
#include <zorka/init.h>
#include <zorka/string.h>
#include <zorka/textsearch.h>

namespace zorka {

namespace {

struct ts_kmp {
	u8 *pattern;
	unsigned int pattern_len;
	unsigned int prefix_tbl[];
};

inline u8 fold(u8 c, bool icase) { return icase ? toupper(c) : c; }

unsigned int kmp_find(ts_config *conf, ts_state *state)
{
	auto *kmp = (ts_kmp *)ts_config_priv(conf);
	unsigned int q = 0, consumed = state->offset;
	const bool icase = conf->flags & TS_IGNORECASE;
	const u8 *text;

	for (;;) {
		unsigned int text_len = conf->get_next_block(consumed, &text, conf, state);
		if (unlikely(text_len == 0))
			break;

		for (unsigned int i = 0; i < text_len; i++) {
			u8 c = fold(text[i], icase);
			while (q > 0 && kmp->pattern[q] != c)
				q = kmp->prefix_tbl[q - 1];
			if (kmp->pattern[q] == c)
				q++;
			if (unlikely(q == kmp->pattern_len)) {
				state->offset = consumed + i + 1;
				return state->offset - kmp->pattern_len;
			}
		}
		consumed += text_len;
	}
	return TS_NO_MATCH;
}

// prefix_tbl[q]: length of the longest proper prefix of pattern[0..q] that
// is also its suffix.
void compute_prefix_tbl(const u8 *pattern, unsigned int len, unsigned int *prefix_tbl, bool icase)
{
	unsigned int k = 0;

	prefix_tbl[0] = 0;
	for (unsigned int q = 1; q < len; q++) {
		while (k > 0 && fold(pattern[k], icase) != fold(pattern[q], icase))
			k = prefix_tbl[k - 1];
		if (fold(pattern[k], icase) == fold(pattern[q], icase))
			k++;
		prefix_tbl[q] = k;
	}
}

ts_config *kmp_init(const void *pattern, unsigned int len, gfp_t gfp, int flags)
{
	size_t prefix_tbl_len = len * sizeof(unsigned int);
	ts_config *conf = alloc_ts_config(sizeof(ts_kmp) + prefix_tbl_len + len, gfp);
	const bool icase = flags & TS_IGNORECASE;

	if (IS_ERR(conf))
		return conf;

	conf->flags = flags;
	auto *kmp = (ts_kmp *)ts_config_priv(conf);
	kmp->pattern_len = len;
	compute_prefix_tbl((const u8 *)pattern, len, kmp->prefix_tbl, icase);
	kmp->pattern = (u8 *)kmp->prefix_tbl + prefix_tbl_len;
	for (unsigned int i = 0; i < len; i++)
		kmp->pattern[i] = fold(((const u8 *)pattern)[i], icase);
	return conf;
}

void *kmp_get_pattern(ts_config *conf)
{
	return ((ts_kmp *)ts_config_priv(conf))->pattern;
}

unsigned int kmp_get_pattern_len(ts_config *conf)
{
	return ((ts_kmp *)ts_config_priv(conf))->pattern_len;
}

constinit ts_ops kmp_ops = {
	.name = "kmp",
	.init = kmp_init,
	.find = kmp_find,
	.destroy = nullptr,
	.get_pattern = kmp_get_pattern,
	.get_pattern_len = kmp_get_pattern_len,
	.owner = THIS_MODULE,
	.list = LIST_HEAD_INIT(kmp_ops.list),
};

} // namespace

asmlinkage int init_kmp()
{
	return textsearch_register(&kmp_ops);
}
device_initcall(init_kmp);

} // namespace zorka
