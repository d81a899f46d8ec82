// Netlink kernel sockets.
//
// First form until sockets exist: a kernel socket per namespace and
// protocol, with listeners standing in for user sockets bound to its
// multicast groups, and a direct path for messages sent to the kernel.
#pragma once

#include <uapi/zorka/netlink.h>
#include <zorka/gfp.h>
#include <zorka/list.h>
#include <zorka/skbuff.h>
#include <zorka/spinlock.h>
#include <zorka/types.h>
#include <zorka/uidgid.h>

namespace zorka {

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

struct netlink_ext_ack {
	const char *_msg;
	const void *bad_attr;
	const void *policy;
};

#define NL_SET_ERR_MSG(extack, msg) do {		\
	::zorka::netlink_ext_ack *__extack = (extack);	\
	if (__extack)					\
		__extack->_msg = (msg);			\
} while (0)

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
