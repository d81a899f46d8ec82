// Netlink: attributes, parsed into a table by type, validated against a
// per-family policy with extended-acknowledgement messages, read and
// written onto a socket buffer (this is where attribute input from user
// space is checked); and kernel sockets.
//
// Sockets are a first form until sockets exist: a kernel socket per
// namespace and protocol, with listeners standing in for user sockets bound
// to its multicast groups, and a direct path for messages sent to the kernel.
#pragma once

#include <uapi/zorka/netlink.h>
#include <zorka/errno.h>
#include <zorka/gfp.h>
#include <zorka/list.h>
#include <zorka/skbuff.h>
#include <zorka/spinlock.h>
#include <zorka/string.h>
#include <zorka/types.h>
#include <zorka/uidgid.h>

namespace zorka {

using ::nla_bitfield32;
using ::nlattr;
using ::nlmsghdr;
static_assert(sizeof(nlattr) == 4);
static_assert(sizeof(nla_bitfield32) == 8);
static_assert(sizeof(nlmsghdr) == 16);

// Policy data types.
enum : u8 {
	NLA_UNSPEC,
	NLA_U8,
	NLA_U16,
	NLA_U32,
	NLA_U64,
	NLA_STRING,
	NLA_FLAG,
	NLA_MSECS,
	NLA_NESTED,
	NLA_NESTED_ARRAY,
	NLA_NUL_STRING,
	NLA_BINARY,
	NLA_S8,
	NLA_S16,
	NLA_S32,
	NLA_S64,
	NLA_BITFIELD32,
	NLA_REJECT,
	__NLA_TYPE_MAX,
};
constexpr u8 NLA_TYPE_MAX = __NLA_TYPE_MAX - 1;
static_assert(NLA_REJECT == 17 && NLA_BITFIELD32 == 16 && NLA_NESTED == 8);

enum nla_policy_validation : u8 {
	NLA_VALIDATE_NONE,
	NLA_VALIDATE_RANGE,
	NLA_VALIDATE_RANGE_WARN_TOO_LONG,
	NLA_VALIDATE_MIN,
	NLA_VALIDATE_MAX,
	NLA_VALIDATE_MASK,
	NLA_VALIDATE_RANGE_PTR,
	NLA_VALIDATE_FUNCTION,
};

enum netlink_validation : unsigned int {
	NL_VALIDATE_LIBERAL = 0,
	NL_VALIDATE_TRAILING = 1 << 0,     // trailing bytes are an error
	NL_VALIDATE_MAXTYPE = 1 << 1,      // types 0 or above the maximum are errors
	NL_VALIDATE_UNSPEC = 1 << 2,       // NLA_UNSPEC policy entries reject
	NL_VALIDATE_STRICT_ATTRS = 1 << 3, // wrong exact lengths are errors
	NL_VALIDATE_NESTED = 1 << 4,       // NLA_F_NESTED must match the policy
};
constexpr unsigned int NL_VALIDATE_DEPRECATED_STRICT = NL_VALIDATE_TRAILING | NL_VALIDATE_MAXTYPE;
constexpr unsigned int NL_VALIDATE_STRICT = NL_VALIDATE_TRAILING | NL_VALIDATE_MAXTYPE | NL_VALIDATE_UNSPEC |
					    NL_VALIDATE_STRICT_ATTRS | NL_VALIDATE_NESTED;
static_assert(NL_VALIDATE_STRICT == 0x1f);

// Nesting deeper than this is refused.
constexpr int MAX_POLICY_RECURSION_DEPTH = 10;

struct netlink_range_validation {
	u64 min, max;
};

struct netlink_range_validation_signed {
	s64 min, max;
};

struct nla_policy;
constexpr unsigned int NETLINK_MAX_COOKIE_LEN = 20;

struct netlink_ext_ack {
	const char *_msg;
	const nlattr *bad_attr;
	const nla_policy *policy;
	u8 cookie[NETLINK_MAX_COOKIE_LEN];
	u8 cookie_len;
};

struct nla_policy {
	u8 type;
	u8 validation_type;
	u16 len; // per type; for nested types the nested policy's maximum type
	union {
		struct {
			s16 min, max;
		};
		u32 mask;
		u32 bitfield32_valid;
		const char *reject_message;
		const nla_policy *nested_policy;
		const netlink_range_validation *range;
		const netlink_range_validation_signed *range_signed;
		int (*validate)(const nlattr *attr, netlink_ext_ack *extack);
		u16 strict_start_type; // entry 0 only
	};
};

// ---- policy builders ----

constexpr nla_policy NLA_POLICY(u8 type, u16 len = 0)
{
	nla_policy p{};
	p.type = type;
	p.len = len;
	return p;
}

constexpr nla_policy NLA_POLICY_RANGE(u8 type, s16 min, s16 max)
{
	nla_policy p = NLA_POLICY(type);
	p.validation_type = NLA_VALIDATE_RANGE;
	p.min = min;
	p.max = max;
	return p;
}

constexpr nla_policy NLA_POLICY_MIN(u8 type, s16 min)
{
	nla_policy p = NLA_POLICY(type);
	p.validation_type = NLA_VALIDATE_MIN;
	p.min = min;
	return p;
}

constexpr nla_policy NLA_POLICY_MAX(u8 type, s16 max)
{
	nla_policy p = NLA_POLICY(type);
	p.validation_type = NLA_VALIDATE_MAX;
	p.max = max;
	return p;
}

constexpr nla_policy NLA_POLICY_FULL_RANGE(u8 type, const netlink_range_validation *range)
{
	nla_policy p = NLA_POLICY(type);
	p.validation_type = NLA_VALIDATE_RANGE_PTR;
	p.range = range;
	return p;
}

constexpr nla_policy NLA_POLICY_FULL_RANGE_SIGNED(u8 type, const netlink_range_validation_signed *range)
{
	nla_policy p = NLA_POLICY(type);
	p.validation_type = NLA_VALIDATE_RANGE_PTR;
	p.range_signed = range;
	return p;
}

// Binary attributes of min..max bytes; longer ones only warn unless strict.
constexpr nla_policy NLA_POLICY_EXACT_LEN_WARN(u16 len)
{
	nla_policy p = NLA_POLICY(NLA_BINARY);
	p.validation_type = NLA_VALIDATE_RANGE_WARN_TOO_LONG;
	p.min = (s16)len;
	p.max = (s16)len;
	return p;
}

constexpr nla_policy NLA_POLICY_MASK(u8 type, u32 mask)
{
	nla_policy p = NLA_POLICY(type);
	p.validation_type = NLA_VALIDATE_MASK;
	p.mask = mask;
	return p;
}

constexpr nla_policy NLA_POLICY_BITFIELD32(u32 valid)
{
	nla_policy p = NLA_POLICY(NLA_BITFIELD32);
	p.bitfield32_valid = valid;
	return p;
}

constexpr nla_policy NLA_POLICY_REJECT(const char *message)
{
	nla_policy p = NLA_POLICY(NLA_REJECT);
	p.reject_message = message;
	return p;
}

constexpr nla_policy NLA_POLICY_NESTED(const nla_policy *policy, u16 maxtype)
{
	nla_policy p = NLA_POLICY(NLA_NESTED, maxtype);
	p.nested_policy = policy;
	return p;
}

constexpr nla_policy NLA_POLICY_NESTED_ARRAY(const nla_policy *policy, u16 maxtype)
{
	nla_policy p = NLA_POLICY(NLA_NESTED_ARRAY, maxtype);
	p.nested_policy = policy;
	return p;
}

constexpr nla_policy NLA_POLICY_VALIDATE_FN(u8 type, int (*fn)(const nlattr *, netlink_ext_ack *), u16 len = 0)
{
	nla_policy p = NLA_POLICY(type, len);
	p.validation_type = NLA_VALIDATE_FUNCTION;
	p.validate = fn;
	return p;
}

// Entry 0: attributes of this type and above are validated strictly.
constexpr nla_policy NLA_POLICY_STRICT_START(u16 type)
{
	nla_policy p{};
	p.strict_start_type = type;
	return p;
}

// ---- extended acknowledgement ----

#define NL_SET_ERR_MSG(extack, msg)						\
	do {									\
		::zorka::netlink_ext_ack *__extack = (extack);			\
		if (__extack)							\
			__extack->_msg = (msg);					\
	} while (0)

#define NL_SET_BAD_ATTR_POLICY(extack, attr, pol)				\
	do {									\
		if ((extack)) {							\
			(extack)->bad_attr = (attr);				\
			(extack)->policy = (pol);				\
		}								\
	} while (0)

#define NL_SET_BAD_ATTR(extack, attr) NL_SET_BAD_ATTR_POLICY(extack, attr, nullptr)

#define NL_SET_ERR_MSG_ATTR_POL(extack, attr, pol, msg)			\
	do {									\
		::zorka::netlink_ext_ack *__extack = (extack);			\
		if (__extack) {							\
			__extack->_msg = (msg);					\
			__extack->bad_attr = (attr);				\
			__extack->policy = (pol);				\
		}								\
	} while (0)

#define NL_SET_ERR_MSG_ATTR(extack, attr, msg) NL_SET_ERR_MSG_ATTR_POL(extack, attr, nullptr, msg)

// ---- attribute access ----

inline int nla_attr_size(int payload) { return NLA_HDRLEN + payload; }
inline int nla_total_size(int payload) { return NLA_ALIGN(nla_attr_size(payload)); }
inline int nla_padlen(int payload) { return nla_total_size(payload) - nla_attr_size(payload); }
inline int nla_type(const nlattr *nla) { return nla->nla_type & NLA_TYPE_MASK; }
inline void *nla_data(const nlattr *nla) { return (char *)nla + NLA_HDRLEN; }
inline int nla_len(const nlattr *nla) { return nla->nla_len - NLA_HDRLEN; }

inline bool nla_ok(const nlattr *nla, int remaining)
{
	return remaining >= (int)sizeof(*nla) && nla->nla_len >= sizeof(*nla) && nla->nla_len <= remaining;
}

inline nlattr *nla_next(const nlattr *nla, int *remaining)
{
	unsigned int totlen = NLA_ALIGN(nla->nla_len);
	*remaining -= (int)totlen;
	return (nlattr *)((char *)nla + totlen);
}

#define nla_for_each_attr(pos, head, len, rem)					\
	for (pos = (head), rem = (len); ::zorka::nla_ok(pos, rem); pos = ::zorka::nla_next(pos, &(rem)))

#define nla_for_each_nested(pos, nla, rem) \
	nla_for_each_attr(pos, (const ::nlattr *)::zorka::nla_data(nla), ::zorka::nla_len(nla), rem)

// Payloads need not be aligned for their type: read them by copy.
template <typename T> inline T __nla_get(const nlattr *nla)
{
	T v{};
	memcpy(&v, nla_data(nla), sizeof(v));
	return v;
}

inline u8 nla_get_u8(const nlattr *nla) { return __nla_get<u8>(nla); }
inline u16 nla_get_u16(const nlattr *nla) { return __nla_get<u16>(nla); }
inline u32 nla_get_u32(const nlattr *nla) { return __nla_get<u32>(nla); }
inline s8 nla_get_s8(const nlattr *nla) { return __nla_get<s8>(nla); }
inline s16 nla_get_s16(const nlattr *nla) { return __nla_get<s16>(nla); }
inline s32 nla_get_s32(const nlattr *nla) { return __nla_get<s32>(nla); }
inline bool nla_get_flag(const nlattr *nla) { return nla != nullptr; }

int nla_memcpy(void *dest, const nlattr *src, int count);

// Through a zeroed 8-byte buffer: a short payload reads zero-extended.
inline u64 nla_get_u64(const nlattr *nla)
{
	u64 tmp = 0;
	nla_memcpy(&tmp, nla, sizeof(tmp));
	return tmp;
}

inline s64 nla_get_s64(const nlattr *nla)
{
	s64 tmp = 0;
	nla_memcpy(&tmp, nla, sizeof(tmp));
	return tmp;
}

// ---- parsing and validation ----

[[nodiscard]] int __nla_validate(const nlattr *head, int len, int maxtype, const nla_policy *policy,
				 unsigned int validate, netlink_ext_ack *extack);
[[nodiscard]] int __nla_parse(nlattr **tb, int maxtype, const nlattr *head, int len, const nla_policy *policy,
			      unsigned int validate, netlink_ext_ack *extack);
int nla_policy_len(const nla_policy *p, int n);
nlattr *nla_find(const nlattr *head, int len, int attrtype);
ssize_t nla_strscpy(char *dst, const nlattr *nla, size_t dstsize);
[[nodiscard]] char *nla_strdup(const nlattr *nla, gfp_t flags);
int nla_memcmp(const nlattr *nla, const void *data, size_t size);
int nla_strcmp(const nlattr *nla, const char *str);

[[nodiscard]] inline int nla_parse(nlattr **tb, int maxtype, const nlattr *head, int len,
				   const nla_policy *policy, netlink_ext_ack *extack)
{
	return __nla_parse(tb, maxtype, head, len, policy, NL_VALIDATE_STRICT, extack);
}

[[nodiscard]] inline int nla_parse_deprecated(nlattr **tb, int maxtype, const nlattr *head, int len,
					      const nla_policy *policy, netlink_ext_ack *extack)
{
	return __nla_parse(tb, maxtype, head, len, policy, NL_VALIDATE_LIBERAL, extack);
}

[[nodiscard]] inline int nla_parse_nested(nlattr **tb, int maxtype, const nlattr *nla,
					  const nla_policy *policy, netlink_ext_ack *extack)
{
	if (!(nla->nla_type & NLA_F_NESTED)) {
		NL_SET_ERR_MSG_ATTR(extack, nla, "NLA_F_NESTED is missing");
		return -EINVAL;
	}
	return __nla_parse(tb, maxtype, (const nlattr *)nla_data(nla), nla_len(nla), policy,
			   NL_VALIDATE_STRICT, extack);
}

[[nodiscard]] inline int nla_validate(const nlattr *head, int len, int maxtype, const nla_policy *policy,
				      netlink_ext_ack *extack)
{
	return __nla_validate(head, len, maxtype, policy, NL_VALIDATE_STRICT, extack);
}

// ---- writing ----

nlattr *__nla_reserve(sk_buff *skb, int attrtype, int attrlen);
nlattr *__nla_reserve_64bit(sk_buff *skb, int attrtype, int attrlen, int padattr);
void *__nla_reserve_nohdr(sk_buff *skb, int attrlen);
nlattr *nla_reserve(sk_buff *skb, int attrtype, int attrlen);
nlattr *nla_reserve_64bit(sk_buff *skb, int attrtype, int attrlen, int padattr);
void *nla_reserve_nohdr(sk_buff *skb, int attrlen);
void __nla_put(sk_buff *skb, int attrtype, int attrlen, const void *data);
void __nla_put_64bit(sk_buff *skb, int attrtype, int attrlen, const void *data, int padattr);
void __nla_put_nohdr(sk_buff *skb, int attrlen, const void *data);
[[nodiscard]] int nla_put(sk_buff *skb, int attrtype, int attrlen, const void *data);
[[nodiscard]] int nla_put_64bit(sk_buff *skb, int attrtype, int attrlen, const void *data, int padattr);
[[nodiscard]] int nla_put_nohdr(sk_buff *skb, int attrlen, const void *data);
[[nodiscard]] int nla_append(sk_buff *skb, int attrlen, const void *data);

[[nodiscard]] inline int nla_put_u8(sk_buff *skb, int attrtype, u8 value)
{
	return nla_put(skb, attrtype, sizeof(value), &value);
}
[[nodiscard]] inline int nla_put_u16(sk_buff *skb, int attrtype, u16 value)
{
	return nla_put(skb, attrtype, sizeof(value), &value);
}
[[nodiscard]] inline int nla_put_u32(sk_buff *skb, int attrtype, u32 value)
{
	return nla_put(skb, attrtype, sizeof(value), &value);
}
[[nodiscard]] inline int nla_put_u64_64bit(sk_buff *skb, int attrtype, u64 value, int padattr)
{
	return nla_put_64bit(skb, attrtype, sizeof(value), &value, padattr);
}
[[nodiscard]] inline int nla_put_s32(sk_buff *skb, int attrtype, s32 value)
{
	return nla_put(skb, attrtype, sizeof(value), &value);
}
[[nodiscard]] inline int nla_put_string(sk_buff *skb, int attrtype, const char *str)
{
	return nla_put(skb, attrtype, (int)strlen(str) + 1, str);
}
[[nodiscard]] inline int nla_put_flag(sk_buff *skb, int attrtype)
{
	return nla_put(skb, attrtype, 0, nullptr);
}

// A nest is an attribute whose length is fixed up when it is closed.
inline nlattr *nla_nest_start_noflag(sk_buff *skb, int attrtype)
{
	nlattr *start = (nlattr *)skb_tail_pointer(skb);
	if (nla_put(skb, attrtype, 0, nullptr) < 0)
		return nullptr;
	return start;
}

inline nlattr *nla_nest_start(sk_buff *skb, int attrtype)
{
	return nla_nest_start_noflag(skb, attrtype | NLA_F_NESTED);
}

inline int nla_nest_end(sk_buff *skb, nlattr *start)
{
	start->nla_len = (u16)(skb_tail_pointer(skb) - (unsigned char *)start);
	return (int)skb->len;
}

// ---- kernel sockets ----

struct net;
struct module;
struct user_namespace;

struct scm_creds {
	u32 pid;
	kuid_t uid;
	kgid_t gid;
};

struct netlink_skb_parms {
	scm_creds creds;
	u32 portid;
	u32 dst_group;
	u32 flags;
	sock *sk;
	// The sender's capabilities when it sent the message: stands in for
	// its credentials until tasks have them.
	u64 sender_caps;
};
static_assert(sizeof(netlink_skb_parms) <= sizeof(((sk_buff *)nullptr)->cb));

#define NETLINK_CB(skb) (*(::zorka::netlink_skb_parms *)&((skb)->cb))

constexpr unsigned int NL_CFG_F_NONROOT_RECV = 1;

struct netlink_kernel_cfg {
	unsigned int groups;
	unsigned int flags;
	void (*input)(sk_buff *skb);
};

// A receiver on a multicast group: deliver returns 0, or -ENOBUFS when its
// queue is full. It gets its own reference on the buffer.
struct netlink_listener {
	list_head node;
	u32 group;
	int (*deliver)(netlink_listener *l, sk_buff *skb);
};

struct sock {
	int protocol;
	net *net;
	unsigned int groups;
	unsigned int flags;
	void (*input)(sk_buff *skb);
	spinlock_t lock;
	list_head listeners ZORKA_GUARDED_BY(lock);
};

inline net *sock_net(const sock *sk) { return sk->net; }

[[nodiscard]] sock *__netlink_kernel_create(net *net, int unit, module *module, netlink_kernel_cfg *cfg);
inline sock *netlink_kernel_create(net *net, int unit, netlink_kernel_cfg *cfg)
{
	return __netlink_kernel_create(net, unit, nullptr, cfg);
}
void netlink_kernel_release(sock *sk);

// Consumes the caller's reference on skb.
int netlink_broadcast_filtered(sock *ssk, sk_buff *skb, u32 portid, u32 group, gfp_t allocation,
			       int (*filter)(sock *dsk, sk_buff *skb, void *data), void *filter_data);
inline int netlink_broadcast(sock *ssk, sk_buff *skb, u32 portid, u32 group, gfp_t allocation)
{
	return netlink_broadcast_filtered(ssk, skb, portid, group, allocation, nullptr, nullptr);
}
[[nodiscard]] int netlink_has_listeners(sock *sk, unsigned int group);
int netlink_rcv_skb(sk_buff *skb, int (*cb)(sk_buff *, nlmsghdr *, netlink_ext_ack *));
[[nodiscard]] bool netlink_ns_capable(const sk_buff *skb, user_namespace *ns, int cap);

void netlink_add_listener(sock *sk, netlink_listener *l);
void netlink_remove_listener(sock *sk, netlink_listener *l);
// A message from user space to the kernel socket: runs its input. The
// last acknowledgement's error and text are kept for the sender.
struct netlink_ack_record {
	int error;
	const char *msg;
};
void netlink_kernel_input(sock *sk, sk_buff *skb, netlink_ack_record *ack);

} // namespace zorka
