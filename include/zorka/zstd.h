// Zstandard decoding with caller-supplied workspaces, over libzstd
// (lib/zstd_decompress.cpp): the kernel compiles libzstd freestanding
// (lib/compress), the host tests link the system's.
//
// Results are sizes or errors as the library's; the error codes are the
// numbering below (1 to 21), whatever the library's own.
#pragma once

#include <zorka/types.h>

namespace zorka {

enum ZSTD_ErrorCode {
	ZSTD_error_no_error = 0,
	ZSTD_error_GENERIC = 1,
	ZSTD_error_prefix_unknown = 2,
	ZSTD_error_version_unsupported = 3,
	ZSTD_error_parameter_unknown = 4,
	ZSTD_error_frameParameter_unsupported = 5,
	ZSTD_error_frameParameter_unsupportedBy32bits = 6,
	ZSTD_error_frameParameter_windowTooLarge = 7,
	ZSTD_error_compressionParameter_unsupported = 8,
	ZSTD_error_init_missing = 9,
	ZSTD_error_memory_allocation = 10,
	ZSTD_error_stage_wrong = 11,
	ZSTD_error_dstSize_tooSmall = 12,
	ZSTD_error_srcSize_wrong = 13,
	ZSTD_error_corruption_detected = 14,
	ZSTD_error_checksum_wrong = 15,
	ZSTD_error_tableLog_tooLarge = 16,
	ZSTD_error_maxSymbolValue_tooLarge = 17,
	ZSTD_error_maxSymbolValue_tooSmall = 18,
	ZSTD_error_dictionary_corrupted = 19,
	ZSTD_error_dictionary_wrong = 20,
	ZSTD_error_maxCode = 21,
};

struct ZSTD_DCtx;
struct ZSTD_DStream;

struct ZSTD_inBuffer {
	const void *src;
	size_t size;
	size_t pos;
};

struct ZSTD_outBuffer {
	void *dst;
	size_t size;
	size_t pos;
};

struct ZSTD_frameParams {
	u64 frameContentSize; // 0 when unknown
	u64 windowSize;
	u32 dictID;
	u32 checksumFlag;
};

inline bool ZSTD_isError(size_t code)
{
	return code > (size_t)-ZSTD_error_maxCode;
}

inline ZSTD_ErrorCode ZSTD_getErrorCode(size_t code)
{
	return ZSTD_isError(code) ? (ZSTD_ErrorCode)(0 - code) : ZSTD_error_no_error;
}

[[nodiscard]] size_t ZSTD_DCtxWorkspaceBound();
// NULL when the workspace is too small or misaligned (8 bytes).
[[nodiscard]] ZSTD_DCtx *ZSTD_initDCtx(void *workspace, size_t workspaceSize);
[[nodiscard]] size_t ZSTD_findFrameCompressedSize(const void *src, size_t srcSize);
[[nodiscard]] size_t ZSTD_decompressDCtx(ZSTD_DCtx *ctx, void *dst, size_t dstCapacity,
					 const void *src, size_t srcSize);

// 0 with the parameters filled in, the bytes still needed for the header,
// or an error.
[[nodiscard]] size_t ZSTD_getFrameParams(ZSTD_frameParams *params, const void *src,
					 size_t srcSize);

[[nodiscard]] size_t ZSTD_DStreamWorkspaceBound(size_t maxWindowSize);
// A streaming decoder that refuses frames whose window exceeds maxWindowSize.
[[nodiscard]] ZSTD_DStream *ZSTD_initDStream(size_t maxWindowSize, void *workspace,
					     size_t workspaceSize);
// 0 once a frame is complete, else a hint of the input still wanted, or an error.
[[nodiscard]] size_t ZSTD_decompressStream(ZSTD_DStream *zds, ZSTD_outBuffer *output,
					   ZSTD_inBuffer *input);

} // namespace zorka
