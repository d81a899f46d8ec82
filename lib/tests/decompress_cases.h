// The format table, for the host test and the in-kernel suite.
#include <zorka/decompress/generic.h>
#include <zorka/decompress/gunzip.h>
#include <zorka/decompress/unlz4.h>
#include <zorka/decompress/unzstd.h>

KCASE(decompress, method_by_first_two_bytes)
{
	using namespace zorka;
	struct {
		u8 magic[2];
		const char *name;
		decompress_fn fn;
	} const cases[] = {
		{{0x1f, 0x8b}, "gzip", gunzip},  {{0x1f, 0x9e}, "gzip", gunzip},
		{{0x42, 0x5a}, "bzip2", nullptr}, {{0x5d, 0x00}, "lzma", nullptr},
		{{0xfd, 0x37}, "xz", nullptr},   {{0x89, 0x4c}, "lzo", nullptr},
		{{0x02, 0x21}, "lz4", unlz4},    {{0x28, 0xb5}, "zstd", unzstd},
		{{0x1f, 0x00}, nullptr, nullptr}, {{0x30, 0x37}, nullptr, nullptr},
	};
	for (const auto &c : cases) {
		const char *name = "unset";
		KEXPECT_PTR_EQ((const void *)decompress_method(c.magic, 2, &name), (const void *)c.fn);
		if (c.name)
			KEXPECT_STREQ(name, c.name);
		else
			KEXPECT_PTR_EQ(name, nullptr);
	}
	// One byte names nothing, even a prefix of a magic.
	const char *name = "unset";
	const u8 one[] = {0x1f, 0x8b};
	KEXPECT_PTR_EQ((const void *)decompress_method(one, 1, &name), nullptr);
	KEXPECT_PTR_EQ(name, nullptr);
	KEXPECT_PTR_EQ((const void *)decompress_method(one, 2, nullptr), (const void *)gunzip);
}
