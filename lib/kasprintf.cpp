// Formatting into a new allocation of exactly the needed size.
#include <zorka/bug.h>
#include <zorka/slab.h>
#include <zorka/sprintf.h>
#include <zorka/string.h>

namespace zorka {

char *kvasprintf(gfp_t gfp, const char *fmt, va_list ap)
{
	unsigned int first, second;
	char *p;
	va_list aq;

	va_copy(aq, ap);
	first = (unsigned int)vsnprintf(nullptr, 0, fmt, aq);
	va_end(aq);

	p = (char *)kmalloc(first + 1, gfp);
	if (!p)
		return nullptr;

	second = (unsigned int)vsnprintf(p, first + 1, fmt, ap);
	// The arguments changed between the two passes (a string another CPU
	// writes, say): the text is cut or short, but terminated.
	WARN(first != second, "different return values (%u and %u) from vsnprintf(\"%s\", ...)",
	     first, second, fmt);
	return p;
}

char *kasprintf(gfp_t gfp, const char *fmt, ...)
{
	va_list ap;
	char *p;

	va_start(ap, fmt);
	p = kvasprintf(gfp, fmt, ap);
	va_end(ap);
	return p;
}

const char *kvasprintf_const(gfp_t gfp, const char *fmt, va_list ap)
{
	if (!strchr(fmt, '%'))
		return kstrdup_const(fmt, gfp);
	if (!strcmp(fmt, "%s"))
		return kstrdup_const(va_arg(ap, const char *), gfp);
	return kvasprintf(gfp, fmt, ap);
}

} // namespace zorka
