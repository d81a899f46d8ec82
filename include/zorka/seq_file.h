// Sequence files: text built into a buffer for a reader.
//
// Least form until the VFS exists: the record is the output buffer alone
// (no file operations, no iterator, no retry with a larger buffer). Output
// that does not fit marks the file as overflowed.
#pragma once

#include <zorka/compiler.h>
#include <zorka/types.h>

namespace zorka {

struct seq_file {
	char *buf;
	size_t size;
	size_t count;
};

inline void seq_file_init(seq_file *m, char *buf, size_t size)
{
	m->buf = buf;
	m->size = size;
	m->count = 0;
}

inline bool seq_has_overflowed(const seq_file *m) { return m->count == m->size; }

void seq_printf(seq_file *m, const char *fmt, ...) __printf(2, 3);
void seq_vprintf(seq_file *m, const char *fmt, va_list args) __printf(2, 0);
void seq_putc(seq_file *m, char c);
void seq_puts(seq_file *m, const char *s);
int seq_write(seq_file *m, const void *data, size_t len);

} // namespace zorka
