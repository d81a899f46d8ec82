// Recognising a compressed image by its first two bytes.
#include <zorka/decompress/generic.h>
#include <zorka/decompress/gunzip.h>
#include <zorka/decompress/unlz4.h>
#include <zorka/decompress/unzstd.h>

namespace zorka {

namespace {

struct compress_format {
	u8 magic[2];
	const char *name;
	decompress_fn decompressor;
};

// Scanned in order; formats without a decompressor are recognised so that
// callers can say which method is missing.
constexpr compress_format compressed_formats[] = {
	{{0x1f, 0x8b}, "gzip", gunzip},
	{{0x1f, 0x9e}, "gzip", gunzip},
	{{0x42, 0x5a}, "bzip2", nullptr},
	{{0x5d, 0x00}, "lzma", nullptr},
	{{0xfd, 0x37}, "xz", nullptr},
	{{0x89, 0x4c}, "lzo", nullptr},
	{{0x02, 0x21}, "lz4", unlz4},
	{{0x28, 0xb5}, "zstd", unzstd},
};

} // namespace

long nofill(void *, unsigned long)
{
	return -1;
}

decompress_fn decompress_method(const u8 *inbuf, long len, const char **name)
{
	if (name)
		*name = nullptr;
	if (len < 2)
		return nullptr;
	for (const compress_format &cf : compressed_formats) {
		if (inbuf[0] == cf.magic[0] && inbuf[1] == cf.magic[1]) {
			if (name)
				*name = cf.name;
			return cf.decompressor;
		}
	}
	return nullptr;
}

} // namespace zorka
