// Netlink kernel sockets, first form (see include/zorka/netlink.h).
#include <zorka/capability.h>
#include <zorka/errno.h>
#include <zorka/mutex.h>
#include <zorka/net/net_namespace.h>
#include <zorka/netlink.h>
#include <zorka/slab.h>

namespace zorka {

namespace {

// Serialises messages into kernel sockets, and so the acknowledgement.
constinit DEFINE_MUTEX(netlink_input_mutex);
constinit netlink_ack_record *netlink_ack_target = nullptr;

void netlink_ack(sk_buff *in_skb, nlmsghdr *nlh, int err, const netlink_ext_ack *extack)
{
	if (!netlink_ack_target)
		return;
	netlink_ack_target->error = err;
	netlink_ack_target->msg = extack ? extack->_msg : nullptr;
}

} // namespace

sock *__netlink_kernel_create(net *n, int unit, module *, netlink_kernel_cfg *cfg)
{
	sock *sk = (sock *)kzalloc(sizeof(*sk), GFP_KERNEL);
	if (!sk)
		return nullptr;
	sk->protocol = unit;
	sk->net = n;
	sk->groups = cfg && cfg->groups ? cfg->groups : 32;
	sk->flags = cfg ? cfg->flags : 0;
	sk->input = cfg ? cfg->input : nullptr;
	spin_lock_init(&sk->lock);
	INIT_LIST_HEAD(&sk->listeners);
	return sk;
}

void netlink_kernel_release(sock *sk)
{
	kfree(sk);
}

void netlink_add_listener(sock *sk, netlink_listener *l)
{
	spin_guard g(&sk->lock);
	list_add_tail(&l->node, &sk->listeners);
}

void netlink_remove_listener(sock *sk, netlink_listener *l)
{
	spin_guard g(&sk->lock);
	list_del(&l->node);
}

int netlink_has_listeners(sock *sk, unsigned int group)
{
	spin_guard g(&sk->lock);
	netlink_listener *l;
	list_for_each_entry(l, &sk->listeners, node)
		if (l->group == group)
			return 1;
	return 0;
}

int netlink_broadcast_filtered(sock *ssk, sk_buff *skb, u32 portid, u32 group, gfp_t allocation,
			       int (*filter)(sock *, sk_buff *, void *), void *filter_data)
{
	bool delivered = false, congested = false;
	{
		spin_guard g(&ssk->lock);
		netlink_listener *l;
		list_for_each_entry(l, &ssk->listeners, node) {
			if (l->group != group)
				continue;
			if (l->deliver(l, skb_get(skb)))
				congested = true;
			else
				delivered = true;
		}
	}
	consume_skb(skb);
	if (congested)
		return -ENOBUFS;
	return delivered ? 0 : -ESRCH;
}

int netlink_rcv_skb(sk_buff *skb, int (*cb)(sk_buff *, nlmsghdr *, netlink_ext_ack *))
{
	while (skb->len >= (unsigned int)NLMSG_HDRLEN) {
		nlmsghdr *nlh = (nlmsghdr *)skb->data;
		if (nlh->nlmsg_len < (unsigned int)NLMSG_HDRLEN || skb->len < nlh->nlmsg_len)
			return 0;
		netlink_ext_ack extack = {};
		int err = 0;
		// Only requests are handled; control messages are acknowledged.
		if ((nlh->nlmsg_flags & NLM_F_REQUEST) && nlh->nlmsg_type >= NLMSG_MIN_TYPE)
			err = cb(skb, nlh, &extack);
		if (err || (nlh->nlmsg_flags & NLM_F_ACK))
			netlink_ack(skb, nlh, err, &extack);
		unsigned int msglen = NLMSG_ALIGN(nlh->nlmsg_len);
		if (msglen > skb->len)
			msglen = skb->len;
		skb_pull(skb, msglen);
	}
	return 0;
}

bool netlink_ns_capable(const sk_buff *skb, user_namespace *, int cap)
{
	return NETLINK_CB(skb).sender_caps & (1ULL << cap);
}

void netlink_kernel_input(sock *sk, sk_buff *skb, netlink_ack_record *ack)
{
	mutex_guard g(&netlink_input_mutex);
	NETLINK_CB(skb).sk = sk;
	netlink_ack_target = ack;
	if (sk->input)
		sk->input(skb);
	netlink_ack_target = nullptr;
	consume_skb(skb);
}

} // namespace zorka
