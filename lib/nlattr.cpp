// Netlink attribute parsing, validation and writing.
#include <zorka/bug.h>
#include <zorka/netlink.h>
#include <zorka/printk.h>
#include <zorka/ratelimit.h>
#include <zorka/slab.h>
#include <zorka/utility.h>

namespace zorka {

namespace {

// Exact payload length by data type (0: none).
constexpr u8 nla_attr_len(u8 type)
{
	switch (type) {
	case NLA_U8:
	case NLA_S8:
		return 1;
	case NLA_U16:
	case NLA_S16:
		return 2;
	case NLA_U32:
	case NLA_S32:
		return 4;
	case NLA_U64:
	case NLA_S64:
		return 8;
	default:
		return 0;
	}
}

// Minimum payload length by data type.
constexpr u8 nla_attr_minlen(u8 type)
{
	switch (type) {
	case NLA_MSECS:
		return 8;
	case NLA_NESTED:
		return NLA_HDRLEN;
	default:
		return nla_attr_len(type);
	}
}

static_assert(nla_attr_len(NLA_U64) == 8 && nla_attr_minlen(NLA_MSECS) == 8 && nla_attr_len(NLA_MSECS) == 0);

// No tasks exist yet: the reports name the only context there is.
const char *current_comm() { return "kernel"; }

// One rate limit per message site.
#define nl_warn_ratelimited(fmt, ...)						\
	do {									\
		static constinit ::zorka::ratelimit_state _rs =			\
			RATELIMIT_STATE_INIT(_rs, ::zorka::DEFAULT_RATELIMIT_INTERVAL, \
					     ::zorka::DEFAULT_RATELIMIT_BURST);	\
		if (__ratelimit(&_rs))						\
			pr_warn(fmt, ##__VA_ARGS__);				\
	} while (0)

int validate_nla_bitfield32(const nlattr *nla, u32 valid_flags_mask)
{
	nla_bitfield32 bf;
	memcpy(&bf, nla_data(nla), sizeof(bf));
	if (!valid_flags_mask)
		return -EINVAL;
	if (bf.selector & ~valid_flags_mask) // selects bits that do not exist
		return -EINVAL;
	if (bf.value & ~valid_flags_mask)
		return -EINVAL;
	if (bf.value & ~bf.selector) // sets bits it does not select
		return -EINVAL;
	return 0;
}

int __nla_validate_parse(const nlattr *head, int len, int maxtype, const nla_policy *policy,
			 unsigned int validate, netlink_ext_ack *extack, nlattr **tb, unsigned int depth);

int nla_validate_array(const nlattr *head, int len, int maxtype, const nla_policy *policy,
		       netlink_ext_ack *extack, unsigned int validate, unsigned int depth)
{
	const nlattr *entry;
	int rem;

	nla_for_each_attr(entry, head, len, rem) {
		if (nla_len(entry) == 0)
			continue;
		if (nla_len(entry) < NLA_HDRLEN) {
			NL_SET_ERR_MSG_ATTR_POL(extack, entry, policy, "Array element too short");
			return -ERANGE;
		}
		int ret = __nla_validate_parse((const nlattr *)nla_data(entry), nla_len(entry), maxtype, policy,
					       validate, extack, nullptr, depth + 1);
		if (ret < 0)
			return ret;
	}
	return 0;
}

void nla_get_range_unsigned(const nla_policy *pt, netlink_range_validation *range)
{
	WARN_ON_ONCE(pt->validation_type != NLA_VALIDATE_RANGE_PTR && (pt->min < 0 || pt->max < 0));

	range->min = 0;
	switch (pt->type) {
	case NLA_U8:
		range->max = 0xff;
		break;
	case NLA_U16:
	case NLA_BINARY: // a length
		range->max = 0xffff;
		break;
	case NLA_U32:
		range->max = 0xffffffff;
		break;
	case NLA_U64:
	case NLA_MSECS:
		range->max = ~0ULL;
		break;
	default:
		WARN_ON_ONCE(1);
		return;
	}

	switch (pt->validation_type) {
	case NLA_VALIDATE_RANGE:
	case NLA_VALIDATE_RANGE_WARN_TOO_LONG:
		range->min = (u64)pt->min;
		range->max = (u64)pt->max;
		break;
	case NLA_VALIDATE_RANGE_PTR:
		*range = *pt->range;
		break;
	case NLA_VALIDATE_MIN:
		range->min = (u64)pt->min;
		break;
	case NLA_VALIDATE_MAX:
		range->max = (u64)pt->max;
		break;
	default:
		break;
	}
}

int nla_validate_range_unsigned(const nla_policy *pt, const nlattr *nla, netlink_ext_ack *extack,
				unsigned int validate)
{
	netlink_range_validation range;
	u64 value;

	switch (pt->type) {
	case NLA_U8:
		value = nla_get_u8(nla);
		break;
	case NLA_U16:
		value = nla_get_u16(nla);
		break;
	case NLA_U32:
		value = nla_get_u32(nla);
		break;
	case NLA_U64:
	case NLA_MSECS:
		value = nla_get_u64(nla);
		break;
	case NLA_BINARY:
		value = (u64)nla_len(nla);
		break;
	default:
		return -EINVAL;
	}

	nla_get_range_unsigned(pt, &range);

	if (pt->validation_type == NLA_VALIDATE_RANGE_WARN_TOO_LONG && pt->type == NLA_BINARY &&
	    value > range.max) {
		nl_warn_ratelimited("netlink: '%s': attribute type %d has an invalid length.\n", current_comm(),
				    pt->type);
		if (validate & NL_VALIDATE_STRICT_ATTRS) {
			NL_SET_ERR_MSG_ATTR_POL(extack, nla, pt, "invalid attribute length");
			return -EINVAL;
		}
		return 0; // too long is tolerated: the minimum is not checked
	}

	if (value < range.min || value > range.max) {
		if (pt->type == NLA_BINARY)
			NL_SET_ERR_MSG_ATTR_POL(extack, nla, pt, "binary attribute size out of range");
		else
			NL_SET_ERR_MSG_ATTR_POL(extack, nla, pt, "integer out of range");
		return -ERANGE;
	}
	return 0;
}

void nla_get_range_signed(const nla_policy *pt, netlink_range_validation_signed *range)
{
	switch (pt->type) {
	case NLA_S8:
		range->min = -128;
		range->max = 127;
		break;
	case NLA_S16:
		range->min = -32768;
		range->max = 32767;
		break;
	case NLA_S32:
		range->min = -2147483647 - 1;
		range->max = 2147483647;
		break;
	case NLA_S64:
		range->min = (s64)(1ULL << 63);
		range->max = (s64)(~0ULL >> 1);
		break;
	default:
		WARN_ON_ONCE(1);
		return;
	}

	switch (pt->validation_type) {
	case NLA_VALIDATE_RANGE:
	case NLA_VALIDATE_RANGE_WARN_TOO_LONG:
		range->min = pt->min;
		range->max = pt->max;
		break;
	case NLA_VALIDATE_RANGE_PTR:
		*range = *pt->range_signed;
		break;
	case NLA_VALIDATE_MIN:
		range->min = pt->min;
		break;
	case NLA_VALIDATE_MAX:
		range->max = pt->max;
		break;
	default:
		break;
	}
}

int nla_validate_range_signed(const nla_policy *pt, const nlattr *nla, netlink_ext_ack *extack)
{
	netlink_range_validation_signed range;
	s64 value;

	switch (pt->type) {
	case NLA_S8:
		value = nla_get_s8(nla);
		break;
	case NLA_S16:
		value = nla_get_s16(nla);
		break;
	case NLA_S32:
		value = nla_get_s32(nla);
		break;
	case NLA_S64:
		value = nla_get_s64(nla);
		break;
	default:
		return -EINVAL;
	}

	nla_get_range_signed(pt, &range);
	if (value < range.min || value > range.max) {
		NL_SET_ERR_MSG_ATTR_POL(extack, nla, pt, "integer out of range");
		return -ERANGE;
	}
	return 0;
}

int nla_validate_int_range(const nla_policy *pt, const nlattr *nla, netlink_ext_ack *extack,
			   unsigned int validate)
{
	switch (pt->type) {
	case NLA_U8:
	case NLA_U16:
	case NLA_U32:
	case NLA_U64:
	case NLA_MSECS:
	case NLA_BINARY:
		return nla_validate_range_unsigned(pt, nla, extack, validate);
	case NLA_S8:
	case NLA_S16:
	case NLA_S32:
	case NLA_S64:
		return nla_validate_range_signed(pt, nla, extack);
	default:
		WARN_ON(1);
		return -EINVAL;
	}
}

int nla_validate_mask(const nla_policy *pt, const nlattr *nla, netlink_ext_ack *extack)
{
	u64 value;

	switch (pt->type) {
	case NLA_U8:
		value = nla_get_u8(nla);
		break;
	case NLA_U16:
		value = nla_get_u16(nla);
		break;
	case NLA_U32:
		value = nla_get_u32(nla);
		break;
	case NLA_U64:
		value = nla_get_u64(nla);
		break;
	default:
		return -EINVAL;
	}

	if (value & ~(u64)pt->mask) {
		NL_SET_ERR_MSG_ATTR(extack, nla, "reserved bit set");
		return -EINVAL;
	}
	return 0;
}

int validate_nla(const nlattr *nla, int maxtype, const nla_policy *policy, unsigned int validate,
		 netlink_ext_ack *extack, unsigned int depth)
{
	u16 strict_start_type = policy[0].strict_start_type;
	int minlen = 0, attrlen = nla_len(nla), type = nla_type(nla);
	int err = -ERANGE;

	if (strict_start_type && type >= strict_start_type)
		validate |= NL_VALIDATE_STRICT;
	if (type <= 0 || type > maxtype)
		return 0;

	const nla_policy *pt = &policy[type];
	BUG_ON(pt->type > NLA_TYPE_MAX);

	if (nla_attr_len(pt->type) && attrlen != nla_attr_len(pt->type)) {
		nl_warn_ratelimited("netlink: '%s': attribute type %d has an invalid length.\n", current_comm(),
				    type);
		if (validate & NL_VALIDATE_STRICT_ATTRS) {
			NL_SET_ERR_MSG_ATTR_POL(extack, nla, pt, "invalid attribute length");
			return -EINVAL;
		}
	}

	if (validate & NL_VALIDATE_NESTED) {
		bool nested_type = pt->type == NLA_NESTED || pt->type == NLA_NESTED_ARRAY;
		if (nested_type && !(nla->nla_type & NLA_F_NESTED)) {
			NL_SET_ERR_MSG_ATTR_POL(extack, nla, pt, "NLA_F_NESTED is missing");
			return -EINVAL;
		}
		if (!nested_type && pt->type != NLA_UNSPEC && (nla->nla_type & NLA_F_NESTED)) {
			NL_SET_ERR_MSG_ATTR_POL(extack, nla, pt, "NLA_F_NESTED not expected");
			return -EINVAL;
		}
	}

	switch (pt->type) {
	case NLA_REJECT:
		if (extack && pt->reject_message) {
			NL_SET_BAD_ATTR(extack, nla);
			extack->_msg = pt->reject_message;
			return -EINVAL;
		}
		err = -EINVAL;
		goto out_err;

	case NLA_FLAG:
		if (attrlen > 0)
			goto out_err;
		break;

	case NLA_BITFIELD32:
		if (attrlen != sizeof(nla_bitfield32))
			goto out_err;
		err = validate_nla_bitfield32(nla, pt->bitfield32_valid);
		if (err)
			goto out_err;
		break;

	case NLA_NUL_STRING:
		minlen = pt->len ? min(attrlen, pt->len + 1) : attrlen;
		if (!minlen || !memchr(nla_data(nla), '\0', (size_t)minlen)) {
			err = -EINVAL;
			goto out_err;
		}
		[[fallthrough]];

	case NLA_STRING:
		if (attrlen < 1)
			goto out_err;
		if (pt->len) {
			const char *buf = (const char *)nla_data(nla);
			if (buf[attrlen - 1] == '\0')
				attrlen--;
			if (attrlen > pt->len)
				goto out_err;
		}
		break;

	case NLA_BINARY:
		if (pt->len && attrlen > pt->len)
			goto out_err;
		break;

	case NLA_NESTED:
		// Empty is allowed; otherwise there must be room for a header.
		if (attrlen == 0)
			break;
		if (attrlen < NLA_HDRLEN)
			goto out_err;
		if (pt->nested_policy) {
			err = __nla_validate_parse((const nlattr *)nla_data(nla), nla_len(nla), pt->len,
						   pt->nested_policy, validate, extack, nullptr, depth + 1);
			// The inner message and attribute stand.
			if (err < 0)
				return err;
		}
		break;

	case NLA_NESTED_ARRAY:
		if (attrlen == 0)
			break;
		if (attrlen < NLA_HDRLEN)
			goto out_err;
		if (pt->nested_policy) {
			err = nla_validate_array((const nlattr *)nla_data(nla), nla_len(nla), pt->len,
						 pt->nested_policy, extack, validate, depth);
			if (err < 0)
				return err;
		}
		break;

	case NLA_UNSPEC:
		if (validate & NL_VALIDATE_UNSPEC) {
			NL_SET_ERR_MSG_ATTR(extack, nla, "Unsupported attribute");
			return -EINVAL;
		}
		if (attrlen < pt->len)
			goto out_err;
		break;

	default:
		minlen = pt->len ? pt->len : nla_attr_minlen(pt->type);
		if (attrlen < minlen)
			goto out_err;
	}

	switch (pt->validation_type) {
	case NLA_VALIDATE_NONE:
		break;
	case NLA_VALIDATE_RANGE_PTR:
	case NLA_VALIDATE_RANGE:
	case NLA_VALIDATE_RANGE_WARN_TOO_LONG:
	case NLA_VALIDATE_MIN:
	case NLA_VALIDATE_MAX:
		err = nla_validate_int_range(pt, nla, extack, validate);
		if (err)
			return err;
		break;
	case NLA_VALIDATE_MASK:
		err = nla_validate_mask(pt, nla, extack);
		if (err)
			return err;
		break;
	case NLA_VALIDATE_FUNCTION:
		if (pt->validate) {
			err = pt->validate(nla, extack);
			if (err)
				return err;
		}
		break;
	}
	return 0;

out_err:
	NL_SET_ERR_MSG_ATTR_POL(extack, nla, pt, "Attribute failed policy validation");
	return err;
}

int __nla_validate_parse(const nlattr *head, int len, int maxtype, const nla_policy *policy,
			 unsigned int validate, netlink_ext_ack *extack, nlattr **tb, unsigned int depth)
{
	const nlattr *nla;
	int rem;

	if (depth >= MAX_POLICY_RECURSION_DEPTH) {
		NL_SET_ERR_MSG(extack, "allowed policy recursion depth exceeded");
		return -EINVAL;
	}

	if (tb)
		memset(tb, 0, sizeof(nlattr *) * (size_t)(maxtype + 1));

	nla_for_each_attr(nla, head, len, rem) {
		int type = nla_type(nla);
		if (type == 0 || type > maxtype) {
			if (validate & NL_VALIDATE_MAXTYPE) {
				NL_SET_ERR_MSG_ATTR(extack, nla, "Unknown attribute type");
				return -EINVAL;
			}
			continue;
		}
		if (policy) {
			int err = validate_nla(nla, maxtype, policy, validate, extack, depth);
			if (err < 0)
				return err;
		}
		if (tb)
			tb[type] = (nlattr *)nla;
	}

	if (unlikely(rem > 0)) {
		nl_warn_ratelimited("netlink: %d bytes leftover after parsing attributes in process `%s'.\n",
				    rem, current_comm());
		NL_SET_ERR_MSG(extack, "bytes leftover after parsing attributes");
		if (validate & NL_VALIDATE_TRAILING)
			return -EINVAL;
	}
	return 0;
}

} // namespace

int __nla_validate(const nlattr *head, int len, int maxtype, const nla_policy *policy, unsigned int validate,
		   netlink_ext_ack *extack)
{
	return __nla_validate_parse(head, len, maxtype, policy, validate, extack, nullptr, 0);
}

int __nla_parse(nlattr **tb, int maxtype, const nlattr *head, int len, const nla_policy *policy,
		unsigned int validate, netlink_ext_ack *extack)
{
	return __nla_validate_parse(head, len, maxtype, policy, validate, extack, tb, 0);
}

int nla_policy_len(const nla_policy *p, int n)
{
	int len = 0;
	for (int i = 0; i < n; i++, p++) {
		if (p->len)
			len += nla_total_size(p->len);
		else if (nla_attr_len(p->type))
			len += nla_total_size(nla_attr_len(p->type));
		else if (nla_attr_minlen(p->type))
			len += nla_total_size(nla_attr_minlen(p->type));
	}
	return len;
}

nlattr *nla_find(const nlattr *head, int len, int attrtype)
{
	const nlattr *nla;
	int rem;
	nla_for_each_attr(nla, head, len, rem)
		if (nla_type(nla) == attrtype)
			return (nlattr *)nla;
	return nullptr;
}

ssize_t nla_strscpy(char *dst, const nlattr *nla, size_t dstsize)
{
	size_t srclen = (size_t)nla_len(nla);
	const char *src = (const char *)nla_data(nla);
	ssize_t ret;
	size_t len;

	if (dstsize == 0 || WARN_ON_ONCE(dstsize > 0xffff))
		return -E2BIG;
	if (srclen > 0 && src[srclen - 1] == '\0')
		srclen--;
	if (srclen >= dstsize) {
		len = dstsize - 1;
		ret = -E2BIG;
	} else {
		len = srclen;
		ret = (ssize_t)len;
	}
	memcpy(dst, src, len);
	memset(dst + len, 0, dstsize - len);
	return ret;
}

char *nla_strdup(const nlattr *nla, gfp_t flags)
{
	size_t srclen = (size_t)nla_len(nla);
	const char *src = (const char *)nla_data(nla);
	if (srclen > 0 && src[srclen - 1] == '\0')
		srclen--;
	char *dst = (char *)kmalloc(srclen + 1, flags);
	if (dst) {
		memcpy(dst, src, srclen);
		dst[srclen] = '\0';
	}
	return dst;
}

int nla_memcpy(void *dest, const nlattr *src, int count)
{
	int minlen = min(count, nla_len(src));
	memcpy(dest, nla_data(src), (size_t)minlen);
	if (count > minlen)
		memset((char *)dest + minlen, 0, (size_t)(count - minlen));
	return minlen;
}

int nla_memcmp(const nlattr *nla, const void *data, size_t size)
{
	int d = nla_len(nla) - (int)size;
	if (d == 0)
		d = memcmp(nla_data(nla), data, size);
	return d;
}

int nla_strcmp(const nlattr *nla, const char *str)
{
	int len = (int)strlen(str);
	const char *buf = (const char *)nla_data(nla);
	int attrlen = nla_len(nla);
	while (attrlen > 0 && buf[attrlen - 1] == '\0')
		attrlen--;
	int d = attrlen - len;
	if (d == 0)
		d = memcmp(nla_data(nla), str, (size_t)len);
	return d;
}

nlattr *__nla_reserve(sk_buff *skb, int attrtype, int attrlen)
{
	auto *nla = (nlattr *)skb_put(skb, (unsigned int)nla_total_size(attrlen));
	nla->nla_type = (u16)attrtype;
	nla->nla_len = (u16)nla_attr_size(attrlen);
	memset((char *)nla + nla->nla_len, 0, (size_t)nla_padlen(attrlen));
	return nla;
}

// This machine handles unaligned 64-bit loads: no padding attribute needed.
nlattr *__nla_reserve_64bit(sk_buff *skb, int attrtype, int attrlen, int)
{
	return __nla_reserve(skb, attrtype, attrlen);
}

void *__nla_reserve_nohdr(sk_buff *skb, int attrlen)
{
	return skb_put_zero(skb, (unsigned int)NLA_ALIGN(attrlen));
}

nlattr *nla_reserve(sk_buff *skb, int attrtype, int attrlen)
{
	if (unlikely(skb_tailroom(skb) < nla_total_size(attrlen)))
		return nullptr;
	return __nla_reserve(skb, attrtype, attrlen);
}

nlattr *nla_reserve_64bit(sk_buff *skb, int attrtype, int attrlen, int padattr)
{
	if (unlikely(skb_tailroom(skb) < nla_total_size(attrlen)))
		return nullptr;
	return __nla_reserve_64bit(skb, attrtype, attrlen, padattr);
}

void *nla_reserve_nohdr(sk_buff *skb, int attrlen)
{
	if (unlikely(skb_tailroom(skb) < NLA_ALIGN(attrlen)))
		return nullptr;
	return __nla_reserve_nohdr(skb, attrlen);
}

void __nla_put(sk_buff *skb, int attrtype, int attrlen, const void *data)
{
	nlattr *nla = __nla_reserve(skb, attrtype, attrlen);
	if (attrlen)
		memcpy(nla_data(nla), data, (size_t)attrlen);
}

void __nla_put_64bit(sk_buff *skb, int attrtype, int attrlen, const void *data, int padattr)
{
	nlattr *nla = __nla_reserve_64bit(skb, attrtype, attrlen, padattr);
	if (attrlen)
		memcpy(nla_data(nla), data, (size_t)attrlen);
}

void __nla_put_nohdr(sk_buff *skb, int attrlen, const void *data)
{
	void *start = __nla_reserve_nohdr(skb, attrlen);
	if (attrlen)
		memcpy(start, data, (size_t)attrlen);
}

int nla_put(sk_buff *skb, int attrtype, int attrlen, const void *data)
{
	if (unlikely(skb_tailroom(skb) < nla_total_size(attrlen)))
		return -EMSGSIZE;
	__nla_put(skb, attrtype, attrlen, data);
	return 0;
}

int nla_put_64bit(sk_buff *skb, int attrtype, int attrlen, const void *data, int padattr)
{
	if (unlikely(skb_tailroom(skb) < nla_total_size(attrlen)))
		return -EMSGSIZE;
	__nla_put_64bit(skb, attrtype, attrlen, data, padattr);
	return 0;
}

int nla_put_nohdr(sk_buff *skb, int attrlen, const void *data)
{
	if (unlikely(skb_tailroom(skb) < NLA_ALIGN(attrlen)))
		return -EMSGSIZE;
	__nla_put_nohdr(skb, attrlen, data);
	return 0;
}

int nla_append(sk_buff *skb, int attrlen, const void *data)
{
	if (unlikely(skb_tailroom(skb) < NLA_ALIGN(attrlen)))
		return -EMSGSIZE;
	if (attrlen)
		skb_put_data(skb, data, (unsigned int)attrlen);
	return 0;
}

} // namespace zorka
