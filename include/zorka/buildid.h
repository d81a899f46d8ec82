// Build IDs of ELF images.
#pragma once

#include <zorka/types.h>

namespace zorka {

constexpr unsigned int BUILD_ID_SIZE_MAX = 20;

struct vm_area_struct;

// The build-ID note in note data: 0, or -EINVAL when there is none.
[[nodiscard]] int build_id_parse_buf(const void *buf, unsigned char *build_id, u32 buf_size);
[[nodiscard]] int build_id_parse_notes(const void *note_start, u32 note_size, unsigned char *build_id,
				       u32 *size);
// From the first page of a mapped executable: needs the page cache and
// memory areas, which do not exist yet (-EINVAL until then).
[[nodiscard]] int build_id_parse(vm_area_struct *vma, unsigned char *build_id, u32 *size);

} // namespace zorka
