// Netlink attributes: the shared policy cases, the writers against
// hand-built bytes, the warnings, and an append past the buffer's end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_test.h"

#include "nlattr_cases.h"

#include <zorka/jiffies.h>

using namespace zorka;
using nlattr_cases::nlbuf;

namespace {

std::vector<uint8_t> bytes(const sk_buff *skb) { return {skb->data, skb->data + skb->len}; }
std::vector<uint8_t> bytes(const nlbuf &m) { return {m.b, m.b + m.len}; }

} // namespace

TEST(nlattr, writers_produce_the_hand_built_message_and_parse_back)
{
	sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	ASSERT_NE(skb, nullptr);
	ASSERT_EQ(nla_put_u8(skb, 1, 0x11), 0);
	ASSERT_EQ(nla_put_u64_64bit(skb, 2, 0x0102030405060708ULL, 99), 0);
	ASSERT_EQ(nla_put_string(skb, 3, "abc"), 0);
	nlattr *nest = nla_nest_start(skb, 4);
	ASSERT_NE(nest, nullptr);
	ASSERT_EQ(nla_put_u32(skb, 1, 7), 0);
	ASSERT_EQ(nla_put_flag(skb, 2), 0);
	nla_nest_end(skb, nest);
	ASSERT_EQ(nla_put_nohdr(skb, 3, "xyz"), 0);

	nlbuf want;
	want.put_val<u8>(1, 0x11); // padded with zeroes
	want.put_val<u64>(2, 0x0102030405060708ULL);
	want.put_str(3, "abc", 4);
	int n = want.open(4 | NLA_F_NESTED);
	want.put_val<u32>(1, 7);
	want.put(2, nullptr, 0);
	want.close(n);
	want.raw("xyz\0", 4);
	EXPECT_EQ(bytes(skb), bytes(want));

	const nla_policy inner[] = {{}, NLA_POLICY(NLA_U32), NLA_POLICY(NLA_FLAG)};
	const nla_policy pol[] = {{}, NLA_POLICY(NLA_U8), NLA_POLICY(NLA_U64), NLA_POLICY(NLA_NUL_STRING),
				  NLA_POLICY_NESTED(inner, 2)};
	nlattr *tb[5], *itb[3];
	ASSERT_EQ(nla_parse(tb, 4, (const nlattr *)skb->data, (int)skb->len - 4, pol, nullptr), 0);
	EXPECT_EQ(nla_get_u8(tb[1]), 0x11);
	EXPECT_EQ(nla_get_u64(tb[2]), 0x0102030405060708ULL);
	EXPECT_EQ(nla_strcmp(tb[3], "abc"), 0);
	ASSERT_EQ(nla_parse_nested(itb, 2, tb[4], inner, nullptr), 0);
	EXPECT_EQ(nla_get_u32(itb[1]), 7u);
	EXPECT_TRUE(nla_get_flag(itb[2]));
	consume_skb(skb);
}

TEST(nlattr, writers_refuse_what_does_not_fit)
{
	sk_buff *skb = alloc_skb(16, GFP_KERNEL);
	ASSERT_EQ(nla_put_u32(skb, 1, 1), 0); // 8 bytes
	EXPECT_EQ(nla_put(skb, 2, 5, "12345"), -EMSGSIZE); // needs 12
	EXPECT_EQ(nla_reserve(skb, 2, 5), nullptr);
	EXPECT_EQ(nla_reserve_64bit(skb, 2, 8, 0), nullptr);
	EXPECT_EQ(nla_put_nohdr(skb, 9, "123456789"), -EMSGSIZE);
	EXPECT_EQ(nla_append(skb, 9, "123456789"), -EMSGSIZE);
	nlattr *r = nla_reserve(skb, 2, 4); // exactly the rest
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->nla_len, 8);
	EXPECT_EQ(skb_tailroom(skb), 0);
	EXPECT_EQ(skb->len, 16u);

	// nla_append adds no header and no padding.
	sk_buff *s2 = alloc_skb(16, GFP_KERNEL);
	ASSERT_EQ(nla_append(s2, 3, "abc"), 0);
	EXPECT_EQ(s2->len, 3u);
	EXPECT_NE(nla_reserve_nohdr(s2, 5), nullptr);
	EXPECT_EQ(s2->len, 11u);
	// A buffer with paged data has no tail room.
	s2->data_len = 1;
	EXPECT_EQ(nla_put_u8(s2, 1, 1), -EMSGSIZE);
	s2->data_len = 0;
	consume_skb(s2);

	EXPECT_DEATH(__nla_put(skb, 3, 1, "x"), "skb_over_panic.*kernel BUG");
	consume_skb(skb);
}

TEST(nlattr, length_and_leftover_warnings_name_the_attribute)
{
	const nla_policy pol[] = {{}, NLA_POLICY(NLA_U16)};
	nlbuf m;
	m.put_val<u32>(1, 5);
	m.raw("\1\2", 2);
	// Other tests used up this interval's reports.
	jiffies += 10 * HZ;
	zorka_test::klog_clear();
	EXPECT_EQ(__nla_validate(m.head(), m.len, 1, pol, NL_VALIDATE_LIBERAL, nullptr), 0);
	const std::string &log = zorka_test::klog();
	EXPECT_NE(log.find("netlink: 'kernel': attribute type 1 has an invalid length.\n"), std::string::npos) << log;
	EXPECT_NE(log.find("netlink: 2 bytes leftover after parsing attributes in process `kernel'.\n"),
		  std::string::npos) << log;
}

// Bounds that do not fit the type's unsigned range are a policy bug.
TEST(nlattr, negative_unsigned_bounds_warn_once)
{
	const nla_policy pol[] = {{}, NLA_POLICY_RANGE(NLA_U8, -1, 5)};
	nlbuf m;
	m.put_val<u8>(1, 3);
	zorka_test::expect_warnings w;
	EXPECT_EQ(__nla_validate(m.head(), m.len, 1, pol, NL_VALIDATE_STRICT, nullptr), -ERANGE);
	EXPECT_EQ(w.count(), 1);
	// The strscpy size limit is 64 KiB - 1.
	char dst[4];
	EXPECT_EQ(nla_strscpy(dst, m.head(), 0x10000), -E2BIG);
	EXPECT_EQ(w.count(), 2);
}
