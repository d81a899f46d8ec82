/* Netlink messages and attributes as they travel between user programs and
 * the kernel. */
#ifndef _UAPI_ZORKA_NETLINK_H
#define _UAPI_ZORKA_NETLINK_H

#include <stdint.h>

/* Protocol numbers. */
#define NETLINK_KOBJECT_UEVENT	15

/* Message header, host byte order; the payload follows at NLMSG_HDRLEN. */
struct nlmsghdr {
	uint32_t nlmsg_len;	/* header and payload */
	uint16_t nlmsg_type;
	uint16_t nlmsg_flags;
	uint32_t nlmsg_seq;
	uint32_t nlmsg_pid;
};

#define NLM_F_REQUEST		0x01
#define NLM_F_ACK		0x04
#define NLMSG_ALIGNTO		4U
#define NLMSG_ALIGN(len)	(((len) + NLMSG_ALIGNTO - 1) & ~(NLMSG_ALIGNTO - 1))
#define NLMSG_HDRLEN		((int)NLMSG_ALIGN(sizeof(struct nlmsghdr)))
/* Types below this one are control messages. */
#define NLMSG_MIN_TYPE		0x10

/* Type-length-value header, host byte order; the payload follows it and the
 * next attribute starts at the next multiple of 4. nla_len counts the
 * header and the payload, not the padding. */
struct nlattr {
	uint16_t nla_len;
	uint16_t nla_type;
};

/* nla_type: bits 0-13 the type, then two flags. */
#define NLA_F_NESTED		(1 << 15)
#define NLA_F_NET_BYTEORDER	(1 << 14)
#define NLA_TYPE_MASK		(~(NLA_F_NESTED | NLA_F_NET_BYTEORDER) & 0xffff)

#define NLA_ALIGNTO		4
#define NLA_ALIGN(len)		(((len) + NLA_ALIGNTO - 1) & ~(NLA_ALIGNTO - 1))
#define NLA_HDRLEN		((int)NLA_ALIGN(sizeof(struct nlattr)))

/* Payload of an NLA_BITFIELD32 attribute: value bits, and which of them the
 * request sets. */
struct nla_bitfield32 {
	uint32_t value;
	uint32_t selector;
};

#endif
