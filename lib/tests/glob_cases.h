// Glob matching cases shared by the host test and the in-kernel suite.
#include <zorka/glob.h>

KCASE(glob, match_table)
{
	static const struct {
		const char *pat, *str;
		bool match;
	} cases[] = {
		{"a*c", "abbbc", true},
		{"a?c", "ac", false},
		{"a?c", "abc", true},
		{"[!a-c]x", "dx", true},
		{"[!a-c]x", "bx", false},
		{"[a", "[a", true},	// malformed class: '[' is literal
		{"[a", "a", false},
		{"\\*", "*", true},
		{"\\*", "x", false},
		{"*.c", "dir/file.c", true}, // '/' is not special
		{"[]]", "]", true},	// ']' first is a member
		{"[!]]", "a", true},
		{"[a-]", "-", true},	// '-' before ']' is literal
		{"*", "", true},
		{"", "", true},
		{"", "a", false},
		{"a*b*c", "aXbYbZc", true},
		{"a*b*c", "aXbYbZ", false},
		{"*ab", "aab", true},
		{"[\xe0-\xef]", "\xe9", true}, // unsigned bytes
		{"?", "", false},
		{"a[!b]", "a", false}, // not even an inverted class matches the end
	};
	for (const auto &t : cases)
		KEXPECT_EQ(zorka::glob_match(t.pat, t.str), t.match);
}
