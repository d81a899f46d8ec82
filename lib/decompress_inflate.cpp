// gunzip: one gzip member (deflate only) through zlib's raw inflater.
//
// Beyond the bare framing, the member trailer is checked: the CRC-32 and the
// length of the output must match, and without a flush callback the output
// may not exceed the caller's buffer.
#include <zorka/crc32.h>
#include <zorka/decompress/gunzip.h>
#include <zorka/slab.h>
#include <zorka/utility.h>
#include <zorka/zlib.h>

namespace zorka {

namespace {

constexpr long GZIP_IOBUF_SIZE = 16 * 1024;
constexpr long GZIP_OUTBUF_SIZE = 32 * 1024;
constexpr u8 GZIP_FLAG_NAME = 0x08;
constexpr long GZIP_HEADER_SIZE = 10;
constexpr long GZIP_TRAILER_SIZE = 8;

u32 get_le32(const u8 *p)
{
	return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}

} // namespace

int gunzip(u8 *buf, long len, decompress_fill_fn fill, decompress_flush_fn flush, u8 *out_buf,
	   long out_len, long *pos, decompress_error_fn error)
{
	u8 *zbuf;
	z_stream *strm;
	int rc = -1;
	u32 crc = ~0U;

	if (flush) {
		out_len = GZIP_OUTBUF_SIZE;
		out_buf = (u8 *)kmalloc(out_len, GFP_KERNEL);
	}
	if (!out_buf || out_len < 0) {
		error("Out of memory while allocating output buffer");
		goto gunzip_nomem1;
	}

	if (buf) {
		zbuf = buf;
	} else {
		zbuf = (u8 *)kmalloc(GZIP_IOBUF_SIZE, GFP_KERNEL);
		len = 0;
	}
	if (!zbuf) {
		error("Out of memory while allocating input buffer");
		goto gunzip_nomem2;
	}

	strm = (z_stream *)kmalloc(sizeof(*strm), GFP_KERNEL);
	if (!strm) {
		error("Out of memory while allocating z_stream");
		goto gunzip_nomem3;
	}
	// Both ways need the full workspace: zlib keeps its own history window
	// and cannot use the output buffer for it.
	strm->workspace = kvmalloc(zlib_inflate_workspacesize(), GFP_KERNEL);
	if (!strm->workspace) {
		error("Out of memory while allocating workspace");
		goto gunzip_nomem4;
	}

	if (!fill)
		fill = nofill;
	if (len == 0)
		len = fill(zbuf, GZIP_IOBUF_SIZE);

	if (len < GZIP_HEADER_SIZE || zbuf[0] != 0x1f || zbuf[1] != 0x8b || zbuf[2] != 8) {
		if (pos)
			*pos = 0;
		error("Not a gzip file");
		goto gunzip_5;
	}

	strm->next_in = zbuf + GZIP_HEADER_SIZE;
	strm->avail_in = (unsigned int)(len - GZIP_HEADER_SIZE);
	if (zbuf[3] & GZIP_FLAG_NAME) {
		do {
			if (strm->avail_in == 0) {
				error("header error");
				goto gunzip_5;
			}
			--strm->avail_in;
		} while (*strm->next_in++);
	}

	strm->next_out = out_buf;
	strm->avail_out = (unsigned int)min<long>(out_len, 0xffffffffL);
	rc = zlib_inflateInit2(strm, -MAX_WBITS);
	if (rc != Z_OK)
		goto gunzip_5;

	while (rc == Z_OK) {
		if (strm->avail_in == 0) {
			len = fill(zbuf, GZIP_IOBUF_SIZE);
			if (len < 0) {
				rc = -1;
				error("read error");
				break;
			}
			strm->next_in = zbuf;
			strm->avail_in = (unsigned int)len;
		}
		u8 *start = strm->next_out;
		rc = zlib_inflate(strm, Z_NO_FLUSH);
		crc = crc32_le(crc, start, strm->next_out - start);

		if (flush && strm->next_out > out_buf) {
			long l = strm->next_out - out_buf;
			if (l != flush(out_buf, l)) {
				rc = -1;
				error("write error");
				break;
			}
			strm->next_out = out_buf;
			strm->avail_out = (unsigned int)out_len;
		}

		if (rc == Z_STREAM_END) {
			rc = 0;
			break;
		}
		if (!flush && strm->avail_out == 0 && (rc == Z_OK || rc == Z_BUF_ERROR)) {
			rc = -1;
			error("output buffer overflow");
		} else if (rc != Z_OK) {
			rc = -1;
			error("uncompression error");
		}
	}
	zlib_inflateEnd(strm);

	if (rc == 0) {
		// The trailer: CRC-32 and length modulo 2^32 of the output. It
		// may continue in the next input buffer.
		u8 trailer[GZIP_TRAILER_SIZE];
		long have = 0;
		while (have < GZIP_TRAILER_SIZE) {
			if (strm->avail_in == 0) {
				len = fill(zbuf, GZIP_IOBUF_SIZE);
				if (len <= 0)
					break;
				strm->next_in = zbuf;
				strm->avail_in = (unsigned int)len;
			}
			trailer[have++] = *strm->next_in++;
			strm->avail_in--;
		}
		if (have < GZIP_TRAILER_SIZE) {
			rc = -1;
			error("read error");
		} else if (get_le32(trailer) != ~crc) {
			rc = -1;
			error("crc error");
		} else if (get_le32(trailer + 4) != (u32)strm->total_out) {
			rc = -1;
			error("length error");
		} else if (pos) {
			// Input consumed from the current buffer, trailer included.
			*pos = strm->next_in - zbuf;
		}
	}

gunzip_5:
	kvfree(strm->workspace);
gunzip_nomem4:
	kfree(strm);
gunzip_nomem3:
	if (!buf)
		kfree(zbuf);
gunzip_nomem2:
	if (flush)
		kfree(out_buf);
gunzip_nomem1:
	return rc;
}

} // namespace zorka
