// The XZ decoder interface over liblzma, for the host tests: liblzma decodes,
// and this file gives it XZ Embedded's behaviour where the two differ (only
// CRC-32 or no integrity check; the dictionary limit; single-call results).
#include <zorka/slab.h>
#include <zorka/xz.h>

#include <lzma.h>

namespace zorka {

struct xz_dec {
	lzma_stream strm;
	xz_mode mode;
	u32 dict_max;
	bool initialised;
};

namespace {

// liblzma limits all its memory, XZ Embedded only the dictionary: allow
// liblzma's fixed base (1 MiB) and its decoder state beside the dictionary.
constexpr u64 STATE_ALLOWANCE = (1UL << 20) + (1UL << 16);

xz_ret map_ret(lzma_ret r)
{
	switch (r) {
	case LZMA_OK: return XZ_OK;
	case LZMA_STREAM_END: return XZ_STREAM_END;
	case LZMA_MEM_ERROR: return XZ_MEM_ERROR;
	case LZMA_MEMLIMIT_ERROR: return XZ_MEMLIMIT_ERROR;
	case LZMA_FORMAT_ERROR: return XZ_FORMAT_ERROR;
	case LZMA_OPTIONS_ERROR: return XZ_OPTIONS_ERROR;
	case LZMA_BUF_ERROR: return XZ_BUF_ERROR;
	default: return XZ_DATA_ERROR;
	}
}

bool start(xz_dec *s)
{
	s->strm = LZMA_STREAM_INIT;
	u64 memlimit = s->mode == XZ_SINGLE ? UINT64_MAX : s->dict_max + STATE_ALLOWANCE;
	s->initialised = lzma_stream_decoder(&s->strm, memlimit, LZMA_TELL_ANY_CHECK) == LZMA_OK;
	return s->initialised;
}

} // namespace

xz_dec *xz_dec_init(xz_mode mode, u32 dict_max)
{
	auto *s = (xz_dec *)kzalloc(sizeof(xz_dec), GFP_KERNEL);
	if (!s)
		return nullptr;
	s->mode = mode;
	s->dict_max = dict_max;
	if (!start(s)) {
		kfree(s);
		return nullptr;
	}
	return s;
}

xz_ret xz_dec_run(xz_dec *s, xz_buf *b)
{
	s->strm.next_in = b->in + b->in_pos;
	s->strm.avail_in = b->in_size - b->in_pos;
	s->strm.next_out = b->out + b->out_pos;
	s->strm.avail_out = b->out_size - b->out_pos;
	lzma_action action = s->mode == XZ_SINGLE ? LZMA_FINISH : LZMA_RUN;

	lzma_ret r;
	for (;;) {
		r = lzma_code(&s->strm, action);
		if (r == LZMA_GET_CHECK) {
			lzma_check check = lzma_get_check(&s->strm);
			if (check != LZMA_CHECK_NONE && check != LZMA_CHECK_CRC32) {
				r = LZMA_OPTIONS_ERROR;
				break;
			}
			continue;
		}
		// A single call runs to the end or to an error.
		if (s->mode == XZ_SINGLE && r == LZMA_OK)
			continue;
		break;
	}
	b->in_pos = b->in_size - s->strm.avail_in;
	b->out_pos = b->out_size - s->strm.avail_out;

	// A single call that cannot go on: too little output space, or (with
	// space left) input that ends early.
	if (s->mode == XZ_SINGLE && r == LZMA_BUF_ERROR && s->strm.avail_out != 0)
		return XZ_DATA_ERROR;
	return map_ret(r);
}

void xz_dec_end(xz_dec *s)
{
	if (!s)
		return;
	lzma_end(&s->strm);
	kfree(s);
}

} // namespace zorka
