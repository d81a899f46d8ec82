// Option-pattern matching and converters for the captured arguments.
#include <zorka/ctype.h>
#include <zorka/errno.h>
#include <zorka/kstrtox.h>
#include <zorka/parser.h>
#include <zorka/slab.h>
#include <zorka/string.h>

namespace zorka {

namespace {

constexpr long long INT_MIN_ = -2147483647LL - 1;
constexpr long long INT_MAX_ = 2147483647LL;

// Lenient number at s (an optional '-' when signed): the end of its digits,
// or null when there are none, so that "-" or a bare "0x" is no number.
char *scan_number(char *s, unsigned int base, bool is_signed, long long *val, bool *overflow)
{
	bool neg = is_signed && *s == '-';
	unsigned long long v;
	const char *p = _parse_integer_fixup_radix(s + neg, &base);
	unsigned int rv = _parse_integer(p, base, &v);
	unsigned int digits = rv & ~PARSE_ULL_OVERFLOW;

	if (!digits)
		return nullptr;
	if (overflow)
		*overflow = rv & PARSE_ULL_OVERFLOW;
	if (val)
		*val = neg ? -(long long)v : (long long)v;
	return (char *)p + digits;
}

// Matches one pattern against the whole of s. A null pattern (the table's
// end) matches anything.
bool match_one(char *s, const char *p, substring_t args[])
{
	int argc = 0;

	if (!p)
		return true;

	for (;;) {
		long len = -1;
		const char *meta = strchr(p, '%');

		if (!meta)
			return strcmp(p, s) == 0;
		if (strncmp(p, s, meta - p))
			return false;

		s += meta - p;
		p = meta + 1;

		if (isdigit(*p)) {
			len = (long)simple_strtoul(p, (char **)&p, 10);
		} else if (*p == '%') {
			if (*s++ != '%')
				return false;
			p++;
			continue;
		}

		if (argc >= MAX_OPT_ARGS)
			return false;
		args[argc].from = s;
		switch (*p++) {
		case 's': {
			size_t str_len = strlen(s);
			if (str_len == 0)
				return false;
			if (len < 0 || (size_t)len > str_len)
				len = (long)str_len;
			args[argc].to = s + len;
			break;
		}
		case 'd':
			args[argc].to = scan_number(s, 0, true, nullptr, nullptr);
			goto num;
		case 'u':
			args[argc].to = scan_number(s, 0, false, nullptr, nullptr);
			goto num;
		case 'o':
			args[argc].to = scan_number(s, 8, false, nullptr, nullptr);
			goto num;
		case 'x':
			args[argc].to = scan_number(s, 16, false, nullptr, nullptr);
		num:
			if (!args[argc].to)
				return false;
			break;
		default:
			return false;
		}
		s = args[argc].to;
		argc++;
	}
}

int match_number(substring_t *s, int *result, unsigned int base)
{
	char *buf = match_strdup(s);
	long long val;
	bool overflow;
	int ret = 0;

	if (!buf)
		return -ENOMEM;
	char *end = scan_number(buf, base, true, &val, &overflow);
	if (!end)
		ret = -EINVAL;
	else if (overflow || val < INT_MIN_ || val > INT_MAX_)
		ret = -ERANGE;
	else
		*result = (int)val;
	kfree(buf);
	return ret;
}

} // namespace

int match_token(char *s, const struct match_token table[], substring_t args[])
{
	const struct match_token *p;

	for (p = table; !match_one(s, p->pattern, args); p++)
		;
	return p->token;
}

int match_int(substring_t *s, int *result)
{
	return match_number(s, result, 0);
}

int match_octal(substring_t *s, int *result)
{
	return match_number(s, result, 8);
}

int match_hex(substring_t *s, int *result)
{
	return match_number(s, result, 16);
}

int match_uint(substring_t *s, unsigned int *result)
{
	char *buf = match_strdup(s);
	if (!buf)
		return -ENOMEM;
	int ret = kstrtouint(buf, 10, result);
	kfree(buf);
	return ret;
}

int match_u64(substring_t *s, u64 *result)
{
	char *buf = match_strdup(s);
	if (!buf)
		return -ENOMEM;
	unsigned long long v;
	int ret = kstrtoull(buf, 0, &v);
	if (!ret)
		*result = v;
	kfree(buf);
	return ret;
}

// '?' is any one character, '*' any run; on a mismatch after a '*', retry
// with the run one character longer.
bool match_wildcard(const char *pattern, const char *str)
{
	const char *s = str;
	const char *p = pattern;
	bool star = false;

	while (*s) {
		switch (*p) {
		case '?':
			s++;
			p++;
			break;
		case '*':
			star = true;
			str = s;
			if (!*++p)
				return true;
			pattern = p;
			break;
		default:
			if (*s == *p) {
				s++;
				p++;
			} else {
				if (!star)
					return false;
				str++;
				s = str;
				p = pattern;
			}
			break;
		}
	}
	// Any number of trailing stars match the empty rest: "a**" matches
	// "a" just as it matches "ab".
	while (*p == '*')
		++p;
	return !*p;
}

size_t match_strlcpy(char *dest, const substring_t *src, size_t size)
{
	size_t ret = src->to - src->from;

	if (size) {
		size_t len = ret >= size ? size - 1 : ret;
		memcpy(dest, src->from, len);
		dest[len] = '\0';
	}
	return ret;
}

char *match_strdup(const substring_t *s)
{
	size_t len = s->to - s->from;
	auto *p = (char *)kmalloc(len + 1, GFP_KERNEL);

	if (p) {
		memcpy(p, s->from, len);
		p[len] = '\0';
	}
	return p;
}

} // namespace zorka
