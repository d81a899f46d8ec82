// Boyer-Moore text search, with the bad-character and good-suffix shifts.
//
// Over several blocks a match is found when it lies within one block: the
// search position carries into the next block, but never before the first
// position where a whole pattern fits in it. After a match the state moves
// past it, so a continued search finds the next non-overlapping one.
#include <zorka/ctype.h>
#include <zorka/err.h>
#include <zorka/init.h>
#include <zorka/string.h>
#include <zorka/textsearch.h>

namespace zorka {

namespace {

constexpr unsigned int ASIZE = 256;

struct ts_bm {
	u8 *pattern;
	unsigned int patlen;
	unsigned int bad_shift[ASIZE];
	unsigned int good_shift[];
};

unsigned int bm_find(ts_config *conf, ts_state *state)
{
	auto *bm = (ts_bm *)ts_config_priv(conf);
	unsigned int consumed = state->offset;
	const bool icase = conf->flags & TS_IGNORECASE;
	const int patlen = (int)bm->patlen;
	int shift = patlen - 1;
	const u8 *text;

	for (;;) {
		int text_len = (int)conf->get_next_block(consumed, &text, conf, state);
		if (unlikely(text_len == 0))
			break;

		while (shift < text_len) {
			int i;
			for (i = 0; i < patlen; i++) {
				u8 c = text[shift - i];
				if ((icase ? toupper(c) : c) != bm->pattern[patlen - 1 - i])
					break;
			}
			if (i == patlen) {
				unsigned int pos = consumed + (unsigned int)(shift - (patlen - 1));
				state->offset = pos + (unsigned int)patlen;
				return pos;
			}
			int bs = (int)bm->bad_shift[text[shift - i]];
			int a = shift - i + bs, b = shift + (int)bm->good_shift[i];
			shift = a > b ? a : b;
		}
		consumed += (unsigned int)text_len;
		shift -= text_len;
		if (shift < patlen - 1)
			shift = patlen - 1;
	}
	return TS_NO_MATCH;
}

// Whether the g-byte suffix ending at i + g - 1 recurs ending at j + g - 1,
// preceded by a different byte (or running off the pattern's start).
bool subpattern(const u8 *pattern, int i, int j, int g)
{
	int x = i + g - 1, y = j + g - 1;

	while (pattern[x--] == pattern[y--]) {
		if (y < 0)
			return true;
		if (--g == 0)
			return pattern[i - 1] != pattern[j - 1];
	}
	return false;
}

void compute_prefix_tbl(ts_bm *bm, int flags)
{
	int patlen = (int)bm->patlen;

	for (unsigned int i = 0; i < ASIZE; i++)
		bm->bad_shift[i] = bm->patlen;
	for (int i = 0; i < patlen - 1; i++) {
		bm->bad_shift[bm->pattern[i]] = (unsigned int)(patlen - 1 - i);
		if (!(flags & TS_IGNORECASE))
			continue;
		// The table is indexed by the raw text byte: every byte that
		// folds to this pattern byte needs the shift, not just its
		// lower-case form (Latin-1 folding is not one-to-one).
		for (unsigned int c = 0; c < ASIZE; c++)
			if (toupper((u8)c) == bm->pattern[i])
				bm->bad_shift[c] = (unsigned int)(patlen - 1 - i);
	}

	bm->good_shift[0] = 1;
	for (int i = 1; i < patlen; i++)
		bm->good_shift[i] = bm->patlen;
	for (int i = patlen - 1, g = 1; i > 0; g++, i--) {
		for (int j = i - 1; j >= 1 - g; j--) {
			if (subpattern(bm->pattern, i, j, g)) {
				bm->good_shift[g] = (unsigned int)(patlen - j - g);
				break;
			}
		}
	}
}

ts_config *bm_init(const void *pattern, unsigned int len, gfp_t gfp, int flags)
{
	size_t prefix_tbl_len = len * sizeof(unsigned int);
	ts_config *conf = alloc_ts_config(sizeof(ts_bm) + prefix_tbl_len + len, gfp);

	if (IS_ERR(conf))
		return conf;

	conf->flags = flags;
	auto *bm = (ts_bm *)ts_config_priv(conf);
	bm->patlen = len;
	bm->pattern = (u8 *)bm->good_shift + prefix_tbl_len;
	for (unsigned int i = 0; i < len; i++) {
		u8 c = ((const u8 *)pattern)[i];
		bm->pattern[i] = (flags & TS_IGNORECASE) ? toupper(c) : c;
	}
	compute_prefix_tbl(bm, flags);
	return conf;
}

void *bm_get_pattern(ts_config *conf)
{
	return ((ts_bm *)ts_config_priv(conf))->pattern;
}

unsigned int bm_get_pattern_len(ts_config *conf)
{
	return ((ts_bm *)ts_config_priv(conf))->patlen;
}

constinit ts_ops bm_ops = {
	.name = "bm",
	.init = bm_init,
	.find = bm_find,
	.destroy = nullptr,
	.get_pattern = bm_get_pattern,
	.get_pattern_len = bm_get_pattern_len,
	.owner = THIS_MODULE,
	.list = LIST_HEAD_INIT(bm_ops.list),
};

} // namespace

asmlinkage int init_bm()
{
	return textsearch_register(&bm_ops);
}
device_initcall(init_bm);

} // namespace zorka
