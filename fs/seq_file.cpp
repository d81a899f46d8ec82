// Sequence files (least form: formatting into the caller's buffer).
#include <zorka/seq_file.h>
#include <zorka/sprintf.h>
#include <zorka/string.h>

namespace zorka {

namespace {

void seq_set_overflow(seq_file *m) { m->count = m->size; }

} // namespace

void seq_vprintf(seq_file *m, const char *fmt, va_list args)
{
	if (m->count < m->size) {
		int len = vsnprintf(m->buf + m->count, m->size - m->count, fmt, args);
		if (m->count + (size_t)len < m->size) {
			m->count += (size_t)len;
			return;
		}
	}
	seq_set_overflow(m);
}

void seq_printf(seq_file *m, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	seq_vprintf(m, fmt, args);
	va_end(args);
}

void seq_putc(seq_file *m, char c)
{
	if (m->count >= m->size)
		return;
	m->buf[m->count++] = c;
}

void seq_puts(seq_file *m, const char *s)
{
	(void)seq_write(m, s, strlen(s));
}

int seq_write(seq_file *m, const void *data, size_t len)
{
	if (m->count + len < m->size) {
		memcpy(m->buf + m->count, data, len);
		m->count += len;
		return 0;
	}
	seq_set_overflow(m);
	return -1;
}

} // namespace zorka
