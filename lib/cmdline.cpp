// Integer lists, sizes and name=value words of boot options.
#include <zorka/cmdline.h>
#include <zorka/ctype.h>
#include <zorka/kstrtox.h>
#include <zorka/string.h>

namespace zorka {

int get_option(char **str, int *pint)
{
	char *cur = *str;
	int value;

	if (!cur || !*cur)
		return 0;
	if (*cur == '-')
		value = -(int)simple_strtoull(++cur, str, 0);
	else
		value = (int)simple_strtoull(cur, str, 0);
	if (pint)
		*pint = value;
	if (cur == *str)
		return 0;
	if (**str == ',') {
		(*str)++;
		return 2;
	}
	if (**str == '-')
		return 3;
	return 1;
}

namespace {

// At the '-' of a range whose lower bound is *pint: stores lower .. upper-1
// into pint[0..n-1] and returns the span (negative for a reversed range).
// *str is left at the upper bound, which the caller reads next.
int get_range(char **str, int *pint, int n)
{
	(*str)++;
	int upper_range = (int)simple_strtol(*str, nullptr, 0);
	int inc_counter = upper_range - *pint;

	for (int x = *pint; n && x < upper_range; x++, n--)
		*pint++ = x;
	return inc_counter;
}

} // namespace

char *get_options(const char *str, int nints, int *ints)
{
	const bool validate = nints == 0;
	int i = 1;

	while (i < nints || validate) {
		int *pint = validate ? ints : ints + i;
		int res = get_option((char **)&str, pint);

		if (res == 0)
			break;
		if (res == 3) {
			int room = validate ? 0 : nints - i;
			int span = get_range((char **)&str, pint, room);
			if (span < 0)
				break;
			// Count only what was stored when the array cut the
			// range short; the upper bound is the next value.
			int stored = validate || span <= room ? span : room;
			i += stored - 1;
		}
		i++;
		if (res == 1)
			break;
	}
	ints[0] = i - 1;
	return (char *)str;
}

unsigned long long memparse(const char *ptr, char **retptr)
{
	char *endptr;
	unsigned long long ret = simple_strtoull(ptr, &endptr, 0);

	switch (*endptr) {
	case 'E':
	case 'e':
		ret <<= 10;
		[[fallthrough]];
	case 'P':
	case 'p':
		ret <<= 10;
		[[fallthrough]];
	case 'T':
	case 't':
		ret <<= 10;
		[[fallthrough]];
	case 'G':
	case 'g':
		ret <<= 10;
		[[fallthrough]];
	case 'M':
	case 'm':
		ret <<= 10;
		[[fallthrough]];
	case 'K':
	case 'k':
		ret <<= 10;
		endptr++;
		[[fallthrough]];
	default:
		break;
	}
	if (retptr)
		*retptr = endptr;
	return ret;
}

bool parse_option_str(const char *str, const char *option)
{
	const size_t len = strlen(option);

	while (*str) {
		if (!strncmp(str, option, len)) {
			str += len;
			if (!*str || *str == ',')
				return true;
		}
		while (*str && *str != ',')
			str++;
		if (*str == ',')
			str++;
	}
	return false;
}

// Splits off the first word of args, in place: param and val point into it
// (val null without '='), quotes around the word or the value are dropped.
char *next_arg(char *args, char **param, char **val)
{
	unsigned int i, equals = 0;
	bool in_quote = false, quoted = false;

	if (*args == '"') {
		args++;
		in_quote = true;
		quoted = true;
	}

	for (i = 0; args[i]; i++) {
		if (isspace(args[i]) && !in_quote)
			break;
		if (equals == 0 && args[i] == '=')
			equals = i;
		if (args[i] == '"')
			in_quote = !in_quote;
	}

	*param = args;
	if (!equals) {
		*val = nullptr;
	} else {
		args[equals] = '\0';
		*val = args + equals + 1;
		if (**val == '"') {
			(*val)++;
			if (args[i - 1] == '"')
				args[i - 1] = '\0';
		}
	}
	if (quoted && i > 0 && args[i - 1] == '"')
		args[i - 1] = '\0';

	if (args[i]) {
		args[i] = '\0';
		args += i + 1;
	} else {
		args += i;
	}

	return skip_spaces(args);
}

} // namespace zorka
