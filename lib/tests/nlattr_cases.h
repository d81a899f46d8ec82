// Netlink attribute cases shared by the host test and the in-kernel
// `nlattr` suite: hand-built messages against every policy type.
#include <zorka/ktest_case.h>
#include <zorka/netlink.h>
#include <zorka/printk.h>
#include <zorka/slab.h>
#include <zorka/string.h>

namespace nlattr_cases {

using namespace zorka;

// Messages are built byte by byte here, not with the writers under test.
struct nlbuf {
	alignas(8) u8 b[512] = {};
	int len = 0;

	int put(u16 type, const void *payload, int n, int declared = -1)
	{
		int at = len;
		u16 nla_len = (u16)(declared >= 0 ? declared : 4 + n);
		zorka::memcpy(b + len, &nla_len, 2);
		zorka::memcpy(b + len + 2, &type, 2);
		if (n)
			zorka::memcpy(b + len + 4, payload, (size_t)n);
		len += (4 + n + 3) & ~3;
		return at;
	}
	template <typename T> int put_val(u16 type, T v) { return put(type, &v, sizeof(v)); }
	int put_str(u16 type, const char *s, int n) { return put(type, s, n); }
	// A nest: open with a header, close to set its length.
	int open(u16 type) { return put(type, nullptr, 0); }
	void close(int at)
	{
		u16 nla_len = (u16)(len - at);
		zorka::memcpy(b + at, &nla_len, 2);
	}
	void raw(const void *p, int n)
	{
		zorka::memcpy(b + len, p, (size_t)n);
		len += n;
	}
	const nlattr *head() const { return (const nlattr *)b; }
	const nlattr *at(int off) const { return (const nlattr *)(b + off); }
};

inline int reject_ff(const nlattr *nla, netlink_ext_ack *extack)
{
	if (nla_len(nla) && *(const u8 *)nla_data(nla) == 0xff) {
		NL_SET_ERR_MSG_ATTR(extack, nla, "custom check");
		return -EPERM;
	}
	return 0;
}

constexpr netlink_range_validation big_range = {1ULL << 40, 1ULL << 41};
constexpr netlink_range_validation_signed neg_range = {-5, -1};
constexpr nla_policy inner_policy[] = {{}, NLA_POLICY(NLA_U8), NLA_POLICY(NLA_U32)};

constexpr const char *FAILED = "Attribute failed policy validation";
constexpr const char *OOR = "integer out of range";
constexpr const char *BADLEN = "invalid attribute length";

struct policy_case {
	const char *name;
	nla_policy pol;
	u8 payload[12];
	int n;
	unsigned int validate;
	int err;
	const char *msg;   // NULL: no message
	bool with_policy;  // the ext-ack names the policy entry
	bool inner = false; // the error is about an attribute inside this one
};

constexpr unsigned int L = NL_VALIDATE_LIBERAL, S = NL_VALIDATE_STRICT;

// Integers are little-endian, as the machines are.
constexpr policy_case policy_cases[] = {
	{"u8", NLA_POLICY(NLA_U8), {7}, 1, S, 0, nullptr, false},
	{"u8 long liberal", NLA_POLICY(NLA_U8), {7, 0}, 2, L, 0, nullptr, false},
	{"u8 long strict", NLA_POLICY(NLA_U8), {7, 0}, 2, S, -EINVAL, BADLEN, true},
	{"u8 empty", NLA_POLICY(NLA_U8), {}, 0, L, -ERANGE, FAILED, true},
	{"u16 short", NLA_POLICY(NLA_U16), {1}, 1, L, -ERANGE, FAILED, true},
	{"u32 8 bytes liberal", NLA_POLICY(NLA_U32), {1, 2, 3, 4, 5, 6, 7, 8}, 8, L, 0, nullptr, false},
	{"u32 8 bytes strict", NLA_POLICY(NLA_U32), {1, 2, 3, 4, 5, 6, 7, 8}, 8, S, -EINVAL, BADLEN, true},
	{"u64 short", NLA_POLICY(NLA_U64), {1, 2, 3, 4}, 4, L, -ERANGE, FAILED, true},
	{"s16", NLA_POLICY(NLA_S16), {0xff, 0xff}, 2, S, 0, nullptr, false},
	{"s64 short", NLA_POLICY(NLA_S64), {1}, 1, L, -ERANGE, FAILED, true},
	{"msecs", NLA_POLICY(NLA_MSECS), {1, 0, 0, 0, 0, 0, 0, 0, 9, 9, 9, 9}, 12, S, 0, nullptr, false},
	{"msecs short", NLA_POLICY(NLA_MSECS), {1, 2, 3, 4}, 4, S, -ERANGE, FAILED, true},
	{"flag", NLA_POLICY(NLA_FLAG), {}, 0, S, 0, nullptr, false},
	{"flag with payload", NLA_POLICY(NLA_FLAG), {1}, 1, S, -ERANGE, FAILED, true},
	{"string 4 + nul", NLA_POLICY(NLA_STRING, 4), {'a', 'b', 'c', 'd', 0}, 5, S, 0, nullptr, false},
	{"string 4 bare", NLA_POLICY(NLA_STRING, 4), {'a', 'b', 'c', 'd'}, 4, S, 0, nullptr, false},
	{"string 5 no nul", NLA_POLICY(NLA_STRING, 4), {'a', 'b', 'c', 'd', 'e'}, 5, S, -ERANGE, FAILED, true},
	{"string empty", NLA_POLICY(NLA_STRING), {}, 0, S, -ERANGE, FAILED, true},
	{"string unbounded", NLA_POLICY(NLA_STRING), {'a', 'b', 'c', 'd', 'e', 'f'}, 6, S, 0, nullptr, false},
	{"nul string", NLA_POLICY(NLA_NUL_STRING, 4), {'a', 'b', 'c', 0}, 4, S, 0, nullptr, false},
	{"nul string without nul", NLA_POLICY(NLA_NUL_STRING), {'a', 'b'}, 2, S, -EINVAL, FAILED, true},
	{"nul string nul too late", NLA_POLICY(NLA_NUL_STRING, 2), {'a', 'b', 'c', 'd', 0}, 5, S, -EINVAL, FAILED, true},
	{"nul string too long", NLA_POLICY(NLA_NUL_STRING, 2), {'a', 'b', 0, 'd', 'e'}, 5, S, -ERANGE, FAILED, true},
	{"nul string empty", NLA_POLICY(NLA_NUL_STRING), {}, 0, S, -EINVAL, FAILED, true},
	{"binary at limit", NLA_POLICY(NLA_BINARY, 3), {1, 2, 3}, 3, S, 0, nullptr, false},
	{"binary over limit", NLA_POLICY(NLA_BINARY, 3), {1, 2, 3, 4}, 4, S, -ERANGE, FAILED, true},
	{"binary unbounded", NLA_POLICY(NLA_BINARY), {1, 2, 3, 4, 5, 6, 7, 8, 9}, 9, S, 0, nullptr, false},
	{"nested empty", NLA_POLICY(NLA_NESTED), {}, 0, L, 0, nullptr, false},
	{"nested too short", NLA_POLICY(NLA_NESTED), {1, 2}, 2, L, -ERANGE, FAILED, true},
	{"nested valid", NLA_POLICY_NESTED(inner_policy, 2), {5, 0, 1, 0, 9, 0, 0, 0}, 8, L, 0, nullptr, false},
	{"nested inner failure", NLA_POLICY_NESTED(inner_policy, 2), {5, 0, 2, 0, 9, 0, 0, 0}, 8, L, -ERANGE, FAILED, true, true},
	{"nested array element too short", NLA_POLICY_NESTED_ARRAY(inner_policy, 2), {6, 0, 1, 0, 1, 2, 0, 0}, 8, L, -ERANGE,
	 "Array element too short", true, true},
	{"nested array empty element", NLA_POLICY_NESTED_ARRAY(inner_policy, 2), {4, 0, 1, 0}, 4, L, 0, nullptr, false},
	{"bitfield32", NLA_POLICY_BITFIELD32(3), {1, 0, 0, 0, 3, 0, 0, 0}, 8, S, 0, nullptr, false},
	{"bitfield32 value unselected", NLA_POLICY_BITFIELD32(3), {2, 0, 0, 0, 1, 0, 0, 0}, 8, S, -EINVAL, FAILED, true},
	{"bitfield32 selector invalid", NLA_POLICY_BITFIELD32(3), {0, 0, 0, 0, 4, 0, 0, 0}, 8, S, -EINVAL, FAILED, true},
	{"bitfield32 value invalid", NLA_POLICY_BITFIELD32(3), {4, 0, 0, 0, 4, 0, 0, 0}, 8, S, -EINVAL, FAILED, true},
	{"bitfield32 nothing valid", NLA_POLICY_BITFIELD32(0), {0, 0, 0, 0, 0, 0, 0, 0}, 8, S, -EINVAL, FAILED, true},
	{"bitfield32 short", NLA_POLICY_BITFIELD32(3), {1, 0, 0, 0}, 4, S, -ERANGE, FAILED, true},
	{"reject", NLA_POLICY_REJECT("go away"), {}, 0, L, -EINVAL, "go away", false},
	{"reject plain", NLA_POLICY(NLA_REJECT), {}, 0, L, -EINVAL, FAILED, true},
	{"unspec", NLA_POLICY(NLA_UNSPEC, 2), {1, 2}, 2, L, 0, nullptr, false},
	{"unspec short", NLA_POLICY(NLA_UNSPEC, 2), {1}, 1, L, -ERANGE, FAILED, true},
	{"unspec strict", NLA_POLICY(NLA_UNSPEC), {1}, 1, S, -EINVAL, "Unsupported attribute", false},
	{"range in", NLA_POLICY_RANGE(NLA_U8, 2, 5), {5}, 1, S, 0, nullptr, false},
	{"range below", NLA_POLICY_RANGE(NLA_U8, 2, 5), {1}, 1, S, -ERANGE, OOR, true},
	{"min", NLA_POLICY_MIN(NLA_U16, 10), {9, 0}, 2, S, -ERANGE, OOR, true},
	{"max", NLA_POLICY_MAX(NLA_U32, 100), {101, 0, 0, 0}, 4, S, -ERANGE, OOR, true},
	{"max at limit", NLA_POLICY_MAX(NLA_U32, 100), {100, 0, 0, 0}, 4, S, 0, nullptr, false},
	{"u64 full range", NLA_POLICY_FULL_RANGE(NLA_U64, &big_range), {0, 0, 0, 0, 0, 1, 0, 0}, 8, S, 0, nullptr, false},
	{"u64 full range above", NLA_POLICY_FULL_RANGE(NLA_U64, &big_range), {1, 0, 0, 0, 0, 2, 0, 0}, 8, S, -ERANGE, OOR, true},
	{"s8 range", NLA_POLICY_RANGE(NLA_S8, -3, 3), {0xfd}, 1, S, 0, nullptr, false},
	{"s8 range below", NLA_POLICY_RANGE(NLA_S8, -3, 3), {0xfc}, 1, S, -ERANGE, OOR, true},
	{"s64 signed range", NLA_POLICY_FULL_RANGE_SIGNED(NLA_S64, &neg_range), {0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 8, S, 0, nullptr, false},
	{"s64 signed range zero", NLA_POLICY_FULL_RANGE_SIGNED(NLA_S64, &neg_range), {0, 0, 0, 0, 0, 0, 0, 0}, 8, S, -ERANGE, OOR, true},
	{"s32 min", NLA_POLICY_MIN(NLA_S32, -1), {0xfe, 0xff, 0xff, 0xff}, 4, S, -ERANGE, OOR, true},
	{"binary size range", NLA_POLICY_RANGE(NLA_BINARY, 2, 4), {1}, 1, S, -ERANGE, "binary attribute size out of range", true},
	{"binary exact short", NLA_POLICY_EXACT_LEN_WARN(4), {1, 2, 3}, 3, S, -ERANGE, "binary attribute size out of range", true},
	{"binary exact long liberal", NLA_POLICY_EXACT_LEN_WARN(4), {1, 2, 3, 4, 5}, 5, L, 0, nullptr, false},
	{"binary exact long strict", NLA_POLICY_EXACT_LEN_WARN(4), {1, 2, 3, 4, 5}, 5, S, -EINVAL, BADLEN, true},
	{"mask", NLA_POLICY_MASK(NLA_U32, 0x0f), {0x0f, 0, 0, 0}, 4, S, 0, nullptr, false},
	{"mask reserved bit", NLA_POLICY_MASK(NLA_U32, 0x0f), {0x10, 0, 0, 0}, 4, S, -EINVAL, "reserved bit set", false},
	{"mask u64", NLA_POLICY_MASK(NLA_U64, 0x1), {0, 0, 0, 0, 0, 0, 0, 0x80}, 8, S, -EINVAL, "reserved bit set", false},
	{"function", NLA_POLICY_VALIDATE_FN(NLA_BINARY, reject_ff), {1}, 1, S, 0, nullptr, false},
	{"function refuses", NLA_POLICY_VALIDATE_FN(NLA_BINARY, reject_ff), {0xff}, 1, S, -EPERM, "custom check", false},
};

} // namespace nlattr_cases

KCASE(nlattr, every_policy_type_accepts_and_refuses_as_specified)
{
	using namespace nlattr_cases;
	for (const auto &c : policy_cases) {
		const nla_policy pol[2] = {{}, c.pol};
		nlbuf m;
		m.put(1, c.payload, c.n);
		netlink_ext_ack ack = {};
		nlattr *tb[2];
		int err = __nla_parse(tb, 1, m.head(), m.len, pol, c.validate, &ack);
		KEXPECT_EQ(err, c.err);
		if (err != c.err)
			printk("case: %s\n", c.name);
		if (c.msg)
			KEXPECT_STREQ(ack._msg ? ack._msg : "(none)", c.msg);
		else
			KEXPECT_TRUE(ack._msg == nullptr);
		if (err && c.inner) {
			// The inner attribute and the nested policy's entry.
			KEXPECT_PTR_EQ(ack.bad_attr, m.at(4));
			KEXPECT_TRUE(ack.policy >= inner_policy && ack.policy < inner_policy + 3);
		} else if (err) {
			KEXPECT_PTR_EQ(ack.bad_attr, m.head());
			KEXPECT_PTR_EQ(ack.policy, c.with_policy ? &pol[1] : nullptr);
		}
		if (!err)
			KEXPECT_PTR_EQ(tb[1], m.head());
	}
}

KCASE(nlattr, nested_flag_is_checked_only_when_asked)
{
	using namespace nlattr_cases;
	const nla_policy pol[] = {{}, NLA_POLICY(NLA_NESTED), NLA_POLICY(NLA_U8)};
	struct {
		u16 type;
		unsigned int validate;
		int err;
		const char *msg;
	} cases[] = {
		{1, S, -EINVAL, "NLA_F_NESTED is missing"},
		{1 | NLA_F_NESTED, S, 0, nullptr},
		{2 | NLA_F_NESTED, S, -EINVAL, "NLA_F_NESTED not expected"},
		{2 | NLA_F_NESTED, L, 0, nullptr},
		{1, L, 0, nullptr},
	};
	for (auto &c : cases) {
		nlbuf m;
		u8 v = 1;
		if ((c.type & NLA_TYPE_MASK) == 2)
			m.put(c.type, &v, 1);
		else
			m.close(m.open(c.type));
		netlink_ext_ack ack = {};
		KEXPECT_EQ(__nla_validate(m.head(), m.len, 2, pol, c.validate, &ack), c.err);
		if (c.msg)
			KEXPECT_STREQ(ack._msg ? ack._msg : "", c.msg);
	}
}

// Truncated attributes end the walk; the rest counts as leftover.
KCASE(nlattr, malformed_runs_leave_bytes_over)
{
	using namespace nlattr_cases;
	const nla_policy pol[] = {{}, NLA_POLICY(NLA_U32), NLA_POLICY(NLA_U32)};
	for (int variant = 0; variant < 3; variant++) {
		nlbuf m;
		m.put_val<u32>(1, 7);
		u32 v = 9;
		if (variant == 0)
			m.put(2, &v, 4, 3); // nla_len below the header
		else if (variant == 1)
			m.put(2, &v, 4, 40); // longer than what is left
		else
			m.raw(&v, 3); // a partial header
		nlattr *tb[3];
		netlink_ext_ack ack = {};
		KEXPECT_EQ(__nla_parse(tb, 2, m.head(), m.len, pol, NL_VALIDATE_LIBERAL, &ack), 0);
		KEXPECT_STREQ(ack._msg ? ack._msg : "", "bytes leftover after parsing attributes");
		KEXPECT_PTR_EQ(tb[1], m.head());
		KEXPECT_PTR_EQ(tb[2], nullptr);
		KEXPECT_EQ(__nla_parse(tb, 2, m.head(), m.len, pol, NL_VALIDATE_TRAILING, nullptr), -EINVAL);
	}
}

KCASE(nlattr, unknown_types_duplicates_and_strict_start)
{
	using namespace nlattr_cases;
	const nla_policy pol[] = {NLA_POLICY_STRICT_START(3), NLA_POLICY(NLA_U8), NLA_POLICY(NLA_U8),
				  NLA_POLICY(NLA_U8)};
	nlbuf m;
	int first = m.put_val<u8>(1, 1);
	int unknown = m.put_val<u8>(9, 0);
	int second = m.put_val<u8>(1, 2);
	nlattr *tb[4];
	netlink_ext_ack ack = {};
	KEXPECT_EQ(__nla_parse(tb, 3, m.head(), m.len, pol, NL_VALIDATE_LIBERAL, &ack), 0);
	KEXPECT_PTR_EQ(tb[1], m.at(second)); // the last of a type wins
	KEXPECT_TRUE(first != second);
	KEXPECT_EQ(__nla_parse(tb, 3, m.head(), m.len, pol, NL_VALIDATE_MAXTYPE, &ack), -EINVAL);
	KEXPECT_STREQ(ack._msg, "Unknown attribute type");
	KEXPECT_PTR_EQ(ack.bad_attr, m.at(unknown));
	KEXPECT_PTR_EQ(ack.policy, nullptr);
	KEXPECT_PTR_EQ(tb[1], m.at(first)); // filled up to the failure

	// Types at or above the strict start are validated strictly even in a
	// liberal parse.
	nlbuf m2;
	const u8 two[2] = {1, 2};
	m2.put(2, two, 2);
	KEXPECT_EQ(__nla_parse(tb, 3, m2.head(), m2.len, pol, NL_VALIDATE_LIBERAL, nullptr), 0);
	nlbuf m3;
	m3.put(3, two, 2);
	KEXPECT_EQ(__nla_parse(tb, 3, m3.head(), m3.len, pol, NL_VALIDATE_LIBERAL, nullptr), -EINVAL);

	// nla_find compares types without the flag bits.
	nlbuf m4;
	m4.put_val<u8>(5, 1);
	int nested = m4.open(6 | NLA_F_NESTED);
	m4.close(nested);
	KEXPECT_PTR_EQ(nla_find(m4.head(), m4.len, 6), m4.at(nested));
	KEXPECT_PTR_EQ(nla_find(m4.head(), m4.len, 7), nullptr);
}

KCASE(nlattr, nesting_ten_deep_is_refused)
{
	using namespace nlattr_cases;
	nla_policy pol[2] = {};
	pol[1] = NLA_POLICY_NESTED(pol, 1); // a policy that nests itself
	const int depths[] = {9, 10};
	for (int depth : depths) {
		nlbuf m;
		int open[12];
		for (int i = 0; i < depth; i++)
			open[i] = m.open(1 | NLA_F_NESTED);
		m.put_val<u32>(2, 0); // something innermost
		for (int i = depth - 1; i >= 0; i--)
			m.close(open[i]);
		netlink_ext_ack ack = {};
		int err = __nla_validate(m.head(), m.len, 1, pol, NL_VALIDATE_LIBERAL, &ack);
		// Nine levels of nests mean validation at depths 0-9.
		KEXPECT_EQ(err, depth == 9 ? 0 : -EINVAL);
		if (depth == 10)
			KEXPECT_STREQ(ack._msg, "allowed policy recursion depth exceeded");
	}
}

KCASE(nlattr, readers_copy_compare_and_size)
{
	using namespace nlattr_cases;
	nlbuf m;
	int five = m.put_str(1, "hello", 5);
	int nul = m.put_str(2, "hi\0\0", 4);
	const nlattr *a = m.at(five), *b = m.at(nul);
	char dst[8];
	KEXPECT_EQ(nla_strscpy(dst, a, 4), -E2BIG);
	KEXPECT_STREQ(dst, "hel");
	KEXPECT_EQ(nla_strscpy(dst, a, sizeof(dst)), 5);
	KEXPECT_STREQ(dst, "hello");
	KEXPECT_EQ(dst[7], 0);
	KEXPECT_EQ(nla_strscpy(dst, b, sizeof(dst)), 3); // one NUL dropped, one kept
	KEXPECT_EQ(nla_strscpy(dst, a, 0), -E2BIG);
	KEXPECT_EQ(nla_strcmp(b, "hi"), 0); // all trailing NULs stripped
	KEXPECT_GT(nla_strcmp(a, "hell"), 0);
	KEXPECT_EQ(nla_memcmp(a, "hello", 5), 0);
	KEXPECT_EQ(nla_memcmp(a, "hello!", 6), -1);
	char *dup = nla_strdup(b, GFP_KERNEL);
	KEXPECT_TRUE(dup && zorka::memcmp(dup, "hi\0", 4) == 0);
	kfree(dup);
	u8 big[8];
	zorka::memset(big, 0xaa, sizeof(big));
	KEXPECT_EQ(nla_memcpy(big, a, 8), 5);
	KEXPECT_EQ(big[4], 'o');
	KEXPECT_EQ(big[5], 0);
	KEXPECT_EQ(big[7], 0);

	const nla_policy pol[] = {NLA_POLICY(NLA_U8),      NLA_POLICY(NLA_U64), NLA_POLICY(NLA_STRING, 10),
				  NLA_POLICY(NLA_MSECS),   NLA_POLICY(NLA_FLAG), NLA_POLICY(NLA_NESTED)};
	// 8 + 12 + 16 + 12 + 0 (flag: nothing) + 8
	KEXPECT_EQ(nla_policy_len(pol, 6), 56);
}
