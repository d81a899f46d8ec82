// unlz4: LZ4 legacy frames, the little-endian magic 0x184C2102 followed by
// chunks of a 4-byte length and one block that decodes to at most 8 MiB.
// Concatenated frames decode as one.
#include <zorka/decompress/unlz4.h>
#include <zorka/lz4.h>
#include <zorka/slab.h>
#include <zorka/utility.h>

namespace zorka {

namespace {

constexpr u32 ARCHIVE_MAGICNUMBER = 0x184c2102;
constexpr long LZ4_DEFAULT_UNCOMPRESSED_CHUNK_SIZE = 8L << 20;
// LZ4's worst-case compressed size of one 8 MiB block.
constexpr long LZ4_COMPRESSBOUND_CHUNK =
	LZ4_DEFAULT_UNCOMPRESSED_CHUNK_SIZE + LZ4_DEFAULT_UNCOMPRESSED_CHUNK_SIZE / 255 + 16;
static_assert(LZ4_COMPRESSBOUND_CHUNK == 8421520);

u32 get_le32(const u8 *p)
{
	return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}

} // namespace

int unlz4(u8 *input, long in_len, decompress_fill_fn fill, decompress_flush_fn flush, u8 *output,
	  long out_len, long *posp, decompress_error_fn error)
{
	int ret = -1;
	long size = in_len;
	u8 *inp;
	u8 *inp_start = nullptr;
	u8 *outp;
	long out_left;

	if (output) {
		outp = output;
		out_left = out_len;
	} else if (!flush) {
		error("NULL output pointer and no flush function provided");
		goto exit_0;
	} else {
		outp = (u8 *)kvmalloc(LZ4_DEFAULT_UNCOMPRESSED_CHUNK_SIZE, GFP_KERNEL);
		if (!outp) {
			error("Could not allocate output buffer");
			goto exit_0;
		}
		out_left = LZ4_DEFAULT_UNCOMPRESSED_CHUNK_SIZE;
	}

	if (input && fill) {
		error("Both input pointer and fill function provided,");
		goto exit_1;
	} else if (input) {
		inp = input;
	} else if (!fill) {
		error("NULL input pointer and missing fill function");
		goto exit_1;
	} else {
		inp = (u8 *)kvmalloc(LZ4_COMPRESSBOUND_CHUNK, GFP_KERNEL);
		if (!inp) {
			error("Could not allocate input buffer");
			goto exit_1;
		}
	}
	inp_start = inp;

	if (posp)
		*posp = 0;

	if (fill) {
		size = fill(inp, 4);
		if (size < 4) {
			error("data corrupted");
			goto exit_2;
		}
	}
	if (size < 4 || get_le32(inp) != ARCHIVE_MAGICNUMBER) {
		error("invalid header");
		goto exit_2;
	}
	if (!fill) {
		inp += 4;
		size -= 4;
	}
	if (posp)
		*posp += 4;

	for (;;) {
		if (fill) {
			size = fill(inp, 4);
			if (size == 0)
				break;
			if (size < 4) {
				error("data corrupted");
				goto exit_2;
			}
		} else if (size < 4) {
			// End of the data, or stray bytes after the last block.
			break;
		}
		long chunksize = get_le32(inp);
		if (chunksize == ARCHIVE_MAGICNUMBER) {
			if (!fill) {
				inp += 4;
				size -= 4;
			}
			if (posp)
				*posp += 4;
			continue;
		}
		if (!fill && chunksize == 0)
			break;

		if (posp)
			*posp += 4;

		if (!fill) {
			inp += 4;
			size -= 4;
			// A length that overruns the data is caught before the
			// decoder reads past it.
			if (chunksize > size) {
				error("data corrupted");
				goto exit_2;
			}
		} else {
			if (chunksize > LZ4_COMPRESSBOUND_CHUNK) {
				error("chunk length is longer than allocated");
				goto exit_2;
			}
			size = fill(inp, chunksize);
			if (size < chunksize) {
				error("data corrupted");
				goto exit_2;
			}
		}

		long dest_cap = min(LZ4_DEFAULT_UNCOMPRESSED_CHUNK_SIZE, out_left);
		int dest_len = LZ4_decompress_safe((const char *)inp, (char *)outp, (int)chunksize,
						   (int)dest_cap);
		if (dest_len < 0) {
			error("Decoding failed");
			ret = dest_len;
			goto exit_2;
		}

		if (flush && flush(outp, dest_len) != dest_len)
			goto exit_2;
		// Output into the caller's buffer accumulates there.
		if (output) {
			outp += dest_len;
			out_left -= dest_len;
		}

		if (posp)
			*posp += chunksize;

		if (!fill) {
			size -= chunksize;
			if (size == 0)
				break;
			inp += chunksize;
		}
	}
	ret = 0;

exit_2:
	if (!input)
		kvfree(inp_start);
exit_1:
	if (!output)
		kvfree(outp);
exit_0:
	return ret;
}

} // namespace zorka
