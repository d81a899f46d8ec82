// The XZ decoder in the kernel: XZ Embedded's own functions, and the CRC-32
// it checks streams with.
#include <zorka/crc32.h>
#include <zorka/xz.h>

#include <xz.h>

namespace zorka {

static_assert((int)XZ_BUF_ERROR == (int)::XZ_BUF_ERROR);
static_assert((int)XZ_DYNALLOC == (int)::XZ_DYNALLOC);
static_assert(sizeof(xz_buf) == sizeof(::xz_buf));

// XZ's CRC-32 is the IEEE one with the usual inversions.
asmlinkage uint32_t xz_crc32(const uint8_t *buf, size_t size, uint32_t crc)
{
	return ~crc32_le(~crc, buf, size);
}

xz_dec *xz_dec_init(xz_mode mode, u32 dict_max)
{
	return reinterpret_cast<xz_dec *>(::xz_dec_init((::xz_mode)mode, dict_max));
}

xz_ret xz_dec_run(xz_dec *s, xz_buf *b)
{
	::xz_buf lb = {b->in, b->in_pos, b->in_size, b->out, b->out_pos, b->out_size};
	::xz_ret ret = ::xz_dec_run(reinterpret_cast<::xz_dec *>(s), &lb);
	b->in_pos = lb.in_pos;
	b->out_pos = lb.out_pos;
	return (xz_ret)ret;
}

void xz_dec_end(xz_dec *s)
{
	::xz_dec_end(reinterpret_cast<::xz_dec *>(s));
}

} // namespace zorka
