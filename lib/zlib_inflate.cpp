// The inflate entry points over zlib. The workspace holds zlib's own stream
// record first, then a bump area that serves zlib's allocations (its state,
// then its 32 KiB window, which zlib allocates on first output).
#include <zorka/zlib.h>

#define Z_SOLO
#include <zlib.h>

namespace zorka {

namespace {

constexpr size_t WS_ALIGN = 16;
// zlib's inflate state is about 7 KiB on 64-bit machines.
constexpr size_t STATE_BOUND = 8192;

constexpr size_t align_up(size_t n)
{
	return (n + WS_ALIGN - 1) & ~(WS_ALIGN - 1);
}

struct workspace {
	::z_stream lib;
	size_t used;
	alignas(WS_ALIGN) u8 area[];
};

constexpr size_t AREA_SIZE = STATE_BOUND + (1UL << MAX_WBITS);

workspace *ws_of(z_stream *strm)
{
	return static_cast<workspace *>(strm->workspace);
}

voidpf ws_alloc(voidpf opaque, uInt items, uInt size)
{
	auto *ws = static_cast<workspace *>(opaque);
	size_t bytes = align_up((size_t)items * size);
	if (bytes > AREA_SIZE - ws->used)
		return Z_NULL;
	void *p = ws->area + ws->used;
	ws->used += bytes;
	return p;
}

// Everything goes at once with the workspace.
void ws_free(voidpf, voidpf) {}

void to_lib(z_stream *strm, ::z_stream *lib)
{
	lib->next_in = const_cast<Bytef *>(strm->next_in);
	lib->avail_in = strm->avail_in;
	lib->total_in = strm->total_in;
	lib->next_out = strm->next_out;
	lib->avail_out = strm->avail_out;
	lib->total_out = strm->total_out;
}

void from_lib(z_stream *strm, const ::z_stream *lib)
{
	strm->next_in = lib->next_in;
	strm->avail_in = lib->avail_in;
	strm->total_in = lib->total_in;
	strm->next_out = lib->next_out;
	strm->avail_out = lib->avail_out;
	strm->total_out = lib->total_out;
	strm->msg = lib->msg;
}

} // namespace

size_t zlib_inflate_workspacesize()
{
	return sizeof(workspace) + AREA_SIZE;
}

int zlib_inflateInit2(z_stream *strm, int windowBits)
{
	workspace *ws = ws_of(strm);
	if (!ws)
		return Z_STREAM_ERROR;
	ws->lib = {};
	ws->used = 0;
	ws->lib.zalloc = ws_alloc;
	ws->lib.zfree = ws_free;
	ws->lib.opaque = ws;
	strm->msg = nullptr;
	strm->total_in = strm->total_out = 0;
	to_lib(strm, &ws->lib);
	// Not the inflateInit2 macro: its sizeof(z_stream) would name ours here.
	int ret = ::inflateInit2_(&ws->lib, windowBits, ZLIB_VERSION, (int)sizeof(::z_stream));
	from_lib(strm, &ws->lib);
	return ret;
}

int zlib_inflate(z_stream *strm, int flush)
{
	workspace *ws = ws_of(strm);
	to_lib(strm, &ws->lib);
	int ret = ::inflate(&ws->lib, flush);
	from_lib(strm, &ws->lib);
	return ret;
}

int zlib_inflateEnd(z_stream *strm)
{
	workspace *ws = ws_of(strm);
	return ws ? ::inflateEnd(&ws->lib) : Z_STREAM_ERROR;
}

} // namespace zorka
