// Integer and boolean parsing: the strict kstrto* family and the lenient
// simple_strto* family, over one digit parser.
#include <zorka/ctype.h>
#include <zorka/errno.h>
#include <zorka/kstrtox.h>
#include <zorka/uaccess.h>

namespace zorka {

const char *_parse_integer_fixup_radix(const char *s, unsigned int *base)
{
	if (*base == 0) {
		if (s[0] == '0') {
			if (_tolower(s[1]) == 'x' && isxdigit(s[2]))
				*base = 16;
			else
				*base = 8;
		} else {
			*base = 10;
		}
	}
	// Base 16 takes the prefix even with no digit after it.
	if (*base == 16 && s[0] == '0' && _tolower(s[1]) == 'x')
		s += 2;
	return s;
}

unsigned int _parse_integer_limit(const char *s, unsigned int base, unsigned long long *p,
				  size_t max_chars)
{
	unsigned long long res = 0;
	unsigned int rv = 0;

	for (; max_chars; max_chars--, s++) {
		unsigned int c = (unsigned char)*s;
		unsigned int lc = (unsigned char)_tolower(*s);
		unsigned int val;

		if (c >= '0' && c <= '9')
			val = c - '0';
		else if (lc >= 'a' && lc <= 'f')
			val = lc - 'a' + 10;
		else
			break;
		if (val >= base)
			break;
		// Only a value already near the top needs the division.
		if (unlikely(res & (~0ULL << 60))) {
			if (res > (~0ULL - val) / base)
				rv |= PARSE_ULL_OVERFLOW;
		}
		res = res * base + val;
		rv++;
	}
	*p = res;
	return rv;
}

unsigned int _parse_integer(const char *s, unsigned int base, unsigned long long *p)
{
	return _parse_integer_limit(s, base, p, 0x7fffffff);
}

int _kstrtoull(const char *s, unsigned int base, unsigned long long *res)
{
	unsigned long long _res;
	unsigned int rv;

	s = _parse_integer_fixup_radix(s, &base);
	rv = _parse_integer(s, base, &_res);
	if (rv & PARSE_ULL_OVERFLOW)
		return -ERANGE;
	if (rv == 0)
		return -EINVAL;
	s += rv;
	if (*s == '\n')
		s++;
	if (*s)
		return -EINVAL;
	*res = _res;
	return 0;
}

int kstrtoull(const char *s, unsigned int base, unsigned long long *res)
{
	if (s[0] == '+')
		s++;
	return _kstrtoull(s, base, res);
}

int kstrtoll(const char *s, unsigned int base, long long *res)
{
	unsigned long long tmp;
	int rv;

	if (s[0] == '-') {
		rv = _kstrtoull(s + 1, base, &tmp);
		if (rv < 0)
			return rv;
		// Negation in unsigned arithmetic: only a magnitude up to 2^63 fits.
		if ((long long)-tmp > 0)
			return -ERANGE;
		*res = (long long)-tmp;
	} else {
		rv = kstrtoull(s, base, &tmp);
		if (rv < 0)
			return rv;
		if ((long long)tmp < 0)
			return -ERANGE;
		*res = (long long)tmp;
	}
	return 0;
}

int _kstrtoul(const char *s, unsigned int base, unsigned long *res)
{
	unsigned long long tmp;
	int rv = kstrtoull(s, base, &tmp);

	if (rv < 0)
		return rv;
	*res = tmp;
	return 0;
}

int _kstrtol(const char *s, unsigned int base, long *res)
{
	long long tmp;
	int rv = kstrtoll(s, base, &tmp);

	if (rv < 0)
		return rv;
	*res = tmp;
	return 0;
}

namespace {

template <typename T> int kstrtou_narrow(const char *s, unsigned int base, T *res)
{
	unsigned long long tmp;
	int rv = kstrtoull(s, base, &tmp);

	if (rv < 0)
		return rv;
	if (tmp != (T)tmp)
		return -ERANGE;
	*res = (T)tmp;
	return 0;
}

template <typename T> int kstrtos_narrow(const char *s, unsigned int base, T *res)
{
	long long tmp;
	int rv = kstrtoll(s, base, &tmp);

	if (rv < 0)
		return rv;
	if (tmp != (T)tmp)
		return -ERANGE;
	*res = (T)tmp;
	return 0;
}

} // namespace

int kstrtouint(const char *s, unsigned int base, unsigned int *res)
{
	return kstrtou_narrow(s, base, res);
}

int kstrtoint(const char *s, unsigned int base, int *res)
{
	return kstrtos_narrow(s, base, res);
}

int kstrtou16(const char *s, unsigned int base, u16 *res)
{
	return kstrtou_narrow(s, base, res);
}

int kstrtos16(const char *s, unsigned int base, s16 *res)
{
	return kstrtos_narrow(s, base, res);
}

int kstrtou8(const char *s, unsigned int base, u8 *res)
{
	return kstrtou_narrow(s, base, res);
}

int kstrtos8(const char *s, unsigned int base, s8 *res)
{
	return kstrtos_narrow(s, base, res);
}

int kstrtobool(const char *s, bool *res)
{
	if (!s)
		return -EINVAL;

	switch (s[0]) {
	case 'y':
	case 'Y':
	case '1':
		*res = true;
		return 0;
	case 'n':
	case 'N':
	case '0':
		*res = false;
		return 0;
	case 'o':
	case 'O':
		switch (s[1]) {
		case 'n':
		case 'N':
			*res = true;
			return 0;
		case 'f':
		case 'F':
			*res = false;
			return 0;
		default:
			break;
		}
		break;
	default:
		break;
	}
	return -EINVAL;
}

namespace {

// Room for a sign, every binary digit, a newline and the NUL.
template <typename T> constexpr size_t user_buf_size = 1 + sizeof(T) * 8 + 1 + 1;

// Copies at most Size - 1 bytes, NUL-terminates and parses.
template <size_t Size, typename T, typename Parse>
int kstrto_from_user(user_ptr<const char> s, size_t count, T *res, Parse parse)
{
	char buf[Size];

	if (count > Size - 1)
		count = Size - 1;
	if (copy_from_user(buf, s, count))
		return -EFAULT;
	buf[count] = '\0';
	return parse(buf, res);
}

template <typename T, typename Fn>
int kstrtox_from_user(user_ptr<const char> s, size_t count, unsigned int base, T *res, Fn fn)
{
	return kstrto_from_user<user_buf_size<T>>(s, count, res,
		[base, fn](const char *buf, T *r) { return fn(buf, base, r); });
}

} // namespace

static_assert(user_buf_size<u64> - 1 == 66 && user_buf_size<u32> - 1 == 34);
static_assert(user_buf_size<u16> - 1 == 18 && user_buf_size<u8> - 1 == 10);

int kstrtoull_from_user(user_ptr<const char> s, size_t count, unsigned int base, unsigned long long *res)
{
	return kstrtox_from_user(s, count, base, res, kstrtoull);
}

int kstrtoll_from_user(user_ptr<const char> s, size_t count, unsigned int base, long long *res)
{
	return kstrtox_from_user(s, count, base, res, kstrtoll);
}

int kstrtoul_from_user(user_ptr<const char> s, size_t count, unsigned int base, unsigned long *res)
{
	return kstrtox_from_user(s, count, base, res, _kstrtoul);
}

int kstrtol_from_user(user_ptr<const char> s, size_t count, unsigned int base, long *res)
{
	return kstrtox_from_user(s, count, base, res, _kstrtol);
}

int kstrtouint_from_user(user_ptr<const char> s, size_t count, unsigned int base, unsigned int *res)
{
	return kstrtox_from_user(s, count, base, res, kstrtouint);
}

int kstrtoint_from_user(user_ptr<const char> s, size_t count, unsigned int base, int *res)
{
	return kstrtox_from_user(s, count, base, res, kstrtoint);
}

int kstrtou16_from_user(user_ptr<const char> s, size_t count, unsigned int base, u16 *res)
{
	return kstrtox_from_user(s, count, base, res, kstrtou16);
}

int kstrtos16_from_user(user_ptr<const char> s, size_t count, unsigned int base, s16 *res)
{
	return kstrtox_from_user(s, count, base, res, kstrtos16);
}

int kstrtou8_from_user(user_ptr<const char> s, size_t count, unsigned int base, u8 *res)
{
	return kstrtox_from_user(s, count, base, res, kstrtou8);
}

int kstrtos8_from_user(user_ptr<const char> s, size_t count, unsigned int base, s8 *res)
{
	return kstrtox_from_user(s, count, base, res, kstrtos8);
}

int kstrtobool_from_user(user_ptr<const char> s, size_t count, bool *res)
{
	return kstrto_from_user<4>(s, count, res, kstrtobool);
}

unsigned long long simple_strntoull(const char *startp, size_t max_chars, char **endp, unsigned int base)
{
	const char *cp = _parse_integer_fixup_radix(startp, &base);
	unsigned long long result;
	size_t prefix_chars = cp - startp;

	if (prefix_chars < max_chars) {
		unsigned int rv = _parse_integer_limit(cp, base, &result, max_chars - prefix_chars);

		// Overflow is ignored: the value wraps.
		cp += rv & ~PARSE_ULL_OVERFLOW;
	} else {
		// The prefix used up the whole field.
		cp = startp + max_chars;
		result = 0;
	}
	if (endp)
		*endp = (char *)cp;
	return result;
}

unsigned long long simple_strtoull(const char *cp, char **endp, unsigned int base)
{
	return simple_strntoull(cp, ~(size_t)0, endp, base);
}

unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base)
{
	return simple_strtoull(cp, endp, base);
}

long long simple_strtoll(const char *cp, char **endp, unsigned int base)
{
	if (*cp == '-')
		return (long long)-simple_strtoull(cp + 1, endp, base);
	return simple_strtoull(cp, endp, base);
}

long simple_strtol(const char *cp, char **endp, unsigned int base)
{
	return simple_strtoll(cp, endp, base);
}

} // namespace zorka
