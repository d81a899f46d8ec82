// The Zstandard entry points over libzstd's static-allocation interface.
#include <zorka/zstd.h>

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

namespace zorka {

namespace {

// The library's error codes in our numbering; codes the old numbering has
// no name for read as corruption when they are about the data.
ZSTD_ErrorCode map_error(::ZSTD_ErrorCode e)
{
	switch (e) {
	case ::ZSTD_error_no_error: return ZSTD_error_no_error;
	case ::ZSTD_error_prefix_unknown: return ZSTD_error_prefix_unknown;
	case ::ZSTD_error_version_unsupported: return ZSTD_error_version_unsupported;
	case ::ZSTD_error_frameParameter_unsupported: return ZSTD_error_frameParameter_unsupported;
	case ::ZSTD_error_frameParameter_windowTooLarge:
		return ZSTD_error_frameParameter_windowTooLarge;
	case ::ZSTD_error_corruption_detected:
	case ::ZSTD_error_literals_headerWrong:
		return ZSTD_error_corruption_detected;
	case ::ZSTD_error_checksum_wrong: return ZSTD_error_checksum_wrong;
	case ::ZSTD_error_dictionary_corrupted: return ZSTD_error_dictionary_corrupted;
	case ::ZSTD_error_dictionary_wrong: return ZSTD_error_dictionary_wrong;
	case ::ZSTD_error_parameter_unsupported:
	case ::ZSTD_error_parameter_outOfBound:
		return ZSTD_error_parameter_unknown;
	case ::ZSTD_error_tableLog_tooLarge: return ZSTD_error_tableLog_tooLarge;
	case ::ZSTD_error_maxSymbolValue_tooLarge: return ZSTD_error_maxSymbolValue_tooLarge;
	case ::ZSTD_error_maxSymbolValue_tooSmall: return ZSTD_error_maxSymbolValue_tooSmall;
	case ::ZSTD_error_stage_wrong: return ZSTD_error_stage_wrong;
	case ::ZSTD_error_init_missing: return ZSTD_error_init_missing;
	case ::ZSTD_error_memory_allocation:
	case ::ZSTD_error_workSpace_tooSmall:
		return ZSTD_error_memory_allocation;
	case ::ZSTD_error_dstSize_tooSmall:
	case ::ZSTD_error_dstBuffer_null:
		return ZSTD_error_dstSize_tooSmall;
	case ::ZSTD_error_srcSize_wrong: return ZSTD_error_srcSize_wrong;
	default: return ZSTD_error_GENERIC;
	}
}

size_t result(size_t r)
{
	if (!::ZSTD_isError(r))
		return r;
	return (size_t)0 - map_error(::ZSTD_getErrorCode(r));
}

unsigned window_log(size_t window)
{
	unsigned log = ZSTD_WINDOWLOG_MIN;
	while (log < ZSTD_WINDOWLOG_MAX && (1ULL << log) < window)
		log++;
	return log;
}

} // namespace

size_t ZSTD_DCtxWorkspaceBound()
{
	return ::ZSTD_estimateDCtxSize();
}

ZSTD_DCtx *ZSTD_initDCtx(void *workspace, size_t workspaceSize)
{
	return reinterpret_cast<ZSTD_DCtx *>(::ZSTD_initStaticDCtx(workspace, workspaceSize));
}

size_t ZSTD_findFrameCompressedSize(const void *src, size_t srcSize)
{
	return result(::ZSTD_findFrameCompressedSize(src, srcSize));
}

size_t ZSTD_decompressDCtx(ZSTD_DCtx *ctx, void *dst, size_t dstCapacity, const void *src,
			   size_t srcSize)
{
	return result(::ZSTD_decompressDCtx(reinterpret_cast<::ZSTD_DCtx *>(ctx), dst,
					    dstCapacity, src, srcSize));
}

size_t ZSTD_getFrameParams(ZSTD_frameParams *params, const void *src, size_t srcSize)
{
	::ZSTD_frameHeader h;
	size_t r = ::ZSTD_getFrameHeader(&h, src, srcSize);
	if (r != 0)
		return result(r);
	params->frameContentSize =
		h.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN ? 0 : h.frameContentSize;
	params->windowSize = h.windowSize;
	params->dictID = h.dictID;
	params->checksumFlag = h.checksumFlag;
	return 0;
}

size_t ZSTD_DStreamWorkspaceBound(size_t maxWindowSize)
{
	return ::ZSTD_estimateDStreamSize(maxWindowSize);
}

ZSTD_DStream *ZSTD_initDStream(size_t maxWindowSize, void *workspace, size_t workspaceSize)
{
	::ZSTD_DStream *zds = ::ZSTD_initStaticDStream(workspace, workspaceSize);
	if (!zds)
		return nullptr;
	if (::ZSTD_isError(::ZSTD_DCtx_setParameter(zds, ZSTD_d_windowLogMax,
						     (int)window_log(maxWindowSize))))
		return nullptr;
	return reinterpret_cast<ZSTD_DStream *>(zds);
}

size_t ZSTD_decompressStream(ZSTD_DStream *zds, ZSTD_outBuffer *output, ZSTD_inBuffer *input)
{
	::ZSTD_outBuffer out = {output->dst, output->size, output->pos};
	::ZSTD_inBuffer in = {input->src, input->size, input->pos};
	size_t r = ::ZSTD_decompressStream(reinterpret_cast<::ZSTD_DStream *>(zds), &out, &in);
	output->pos = out.pos;
	input->pos = in.pos;
	return result(r);
}

} // namespace zorka
