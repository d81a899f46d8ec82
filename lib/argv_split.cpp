// Splitting a string into an argument vector. The vector has a hidden slot
// before the returned address holding the single copy of the string.
#include <zorka/cmdline.h>
#include <zorka/ctype.h>
#include <zorka/slab.h>

namespace zorka {

namespace {

constexpr size_t ARGV_STRING_MAX = 4194303;

int count_argc(const char *str)
{
	int count = 0;
	bool was_space = true;

	for (; *str; str++) {
		if (isspace(*str)) {
			was_space = true;
		} else if (was_space) {
			was_space = false;
			count++;
		}
	}
	return count;
}

} // namespace

void argv_free(char **argv)
{
	argv--;
	kfree(argv[0]);
	kfree(argv);
}

char **argv_split(gfp_t gfp, const char *str, int *argcp)
{
	char *argv_str = kstrndup(str, ARGV_STRING_MAX, gfp);
	if (!argv_str)
		return nullptr;

	int argc = count_argc(argv_str);
	auto **argv = (char **)kmalloc_array((size_t)argc + 2, sizeof(char *), gfp);
	if (!argv) {
		kfree(argv_str);
		return nullptr;
	}

	*argv = argv_str;
	char **argv_ret = ++argv;
	bool was_space = true;
	for (; *argv_str; argv_str++) {
		if (isspace(*argv_str)) {
			was_space = true;
			*argv_str = '\0';
		} else if (was_space) {
			was_space = false;
			*argv++ = argv_str;
		}
	}
	*argv = nullptr;

	if (argcp)
		*argcp = argc;
	return argv_ret;
}

} // namespace zorka
