// unzstd: one Zstandard frame, in a single call from memory to memory, or
// streamed through 128 KiB buffers with a window of at most 128 MiB.
#include <zorka/decompress/unzstd.h>
#include <zorka/slab.h>
#include <zorka/zstd.h>

namespace zorka {

namespace {

constexpr size_t ZSTD_WINDOWSIZE_MAX = 1UL << 27;
constexpr long ZSTD_IOBUF_SIZE = 1L << 17;

int handle_zstd_error(size_t ret, decompress_error_fn error)
{
	switch (ZSTD_getErrorCode(ret)) {
	case ZSTD_error_prefix_unknown:
		error("Input is not in the ZSTD format (wrong magic bytes)");
		break;
	case ZSTD_error_memory_allocation:
		error("ZSTD decompressor ran out of memory");
		break;
	case ZSTD_error_dstSize_tooSmall:
	case ZSTD_error_corruption_detected:
	case ZSTD_error_checksum_wrong:
		error("ZSTD-compressed data is corrupt");
		break;
	default:
		error("ZSTD-compressed data is probably corrupt");
		break;
	}
	return -1;
}

int decompress_single(const u8 *in_buf, long in_len, u8 *out_buf, long out_len, long *in_pos,
		      decompress_error_fn error)
{
	size_t wksp_size = ZSTD_DCtxWorkspaceBound();
	void *wksp = kvmalloc(wksp_size, GFP_KERNEL);
	ZSTD_DCtx *dctx = wksp ? ZSTD_initDCtx(wksp, wksp_size) : nullptr;
	int err;
	size_t ret;

	if (!dctx) {
		error("Out of memory while allocating ZSTD_DCtx");
		err = -1;
		goto out;
	}
	// Only the first frame: its size tells where it ends.
	ret = ZSTD_findFrameCompressedSize(in_buf, in_len);
	if (ZSTD_isError(ret)) {
		err = handle_zstd_error(ret, error);
		goto out;
	}
	in_len = (long)ret;

	ret = ZSTD_decompressDCtx(dctx, out_buf, out_len, in_buf, in_len);
	if (ZSTD_isError(ret)) {
		err = handle_zstd_error(ret, error);
		goto out;
	}
	if (in_pos)
		*in_pos = in_len;
	err = 0;
out:
	kvfree(wksp);
	return err;
}

} // namespace

int unzstd(u8 *buf, long len, decompress_fill_fn fill, decompress_flush_fn flush, u8 *out_buf,
	   long out_len, long *pos, decompress_error_fn error)
{
	ZSTD_inBuffer in;
	ZSTD_outBuffer out;
	ZSTD_frameParams params;
	u8 *in_allocated = nullptr;
	u8 *out_allocated = nullptr;
	void *wksp = nullptr;
	size_t wksp_size;
	ZSTD_DStream *dstream;
	int err = -1;
	size_t ret;

	if (!fill && !flush)
		return decompress_single(buf, len, out_buf, out_len < 0 ? 0 : out_len, pos, error);

	if (!buf) {
		buf = in_allocated = (u8 *)kmalloc(ZSTD_IOBUF_SIZE, GFP_KERNEL);
		if (!buf) {
			error("Out of memory while allocating input buffer");
			goto out;
		}
		len = 0;
	}
	if (flush) {
		out_buf = out_allocated = (u8 *)kmalloc(ZSTD_IOBUF_SIZE, GFP_KERNEL);
		if (!out_buf) {
			error("Out of memory while allocating output buffer");
			goto out;
		}
		out_len = ZSTD_IOBUF_SIZE;
	}
	in = {buf, (size_t)(len < 0 ? 0 : len), 0};
	out = {out_buf, (size_t)(out_len < 0 ? 0 : out_len), 0};

	if (fill) {
		len = fill(buf, ZSTD_IOBUF_SIZE);
		if (len < 0) {
			error("ZSTD-compressed data is truncated");
			goto out;
		}
		in.size = len;
	}

	ret = ZSTD_getFrameParams(&params, in.src, in.size);
	if (ZSTD_isError(ret)) {
		err = handle_zstd_error(ret, error);
		goto out;
	}
	if (ret != 0) {
		error("ZSTD-compressed data has an incomplete frame header");
		goto out;
	}
	if (params.windowSize > ZSTD_WINDOWSIZE_MAX) {
		error("ZSTD-compressed data has too large a window size");
		goto out;
	}

	wksp_size = ZSTD_DStreamWorkspaceBound(params.windowSize);
	wksp = kvmalloc(wksp_size, GFP_KERNEL);
	dstream = wksp ? ZSTD_initDStream(params.windowSize, wksp, wksp_size) : nullptr;
	if (!dstream) {
		error("Out of memory while allocating ZSTD_DStream");
		goto out;
	}

	if (pos)
		*pos = 0;
	for (;;) {
		if (in.pos == in.size) {
			if (pos)
				*pos += in.pos;
			len = fill ? fill(buf, ZSTD_IOBUF_SIZE) : -1;
			// The end of the input inside the frame is truncation too.
			if (len <= 0) {
				error("ZSTD-compressed data is truncated");
				goto out;
			}
			in.pos = 0;
			in.size = len;
		}
		size_t in_before = in.pos;
		size_t out_before = out.pos;
		ret = ZSTD_decompressStream(dstream, &out, &in);
		if (ZSTD_isError(ret)) {
			err = handle_zstd_error(ret, error);
			goto out;
		}
		if (flush && out.pos > 0) {
			if ((long)out.pos != flush(out.dst, out.pos)) {
				error("Failed to flush()");
				goto out;
			}
			out.pos = 0;
		}
		if (ret == 0)
			break;
		// Input left but no progress: the caller's buffer is full.
		if (!flush && in.pos == in_before && out.pos == out_before && in.pos < in.size) {
			err = handle_zstd_error((size_t)0 - ZSTD_error_dstSize_tooSmall, error);
			goto out;
		}
	}
	if (pos)
		*pos += in.pos;
	err = 0;

out:
	kvfree(wksp);
	kfree(in_allocated);
	kfree(out_allocated);
	return err;
}

} // namespace zorka
