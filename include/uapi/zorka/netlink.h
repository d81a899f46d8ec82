// Netlink message framing.
#pragma once

#ifdef __cplusplus
namespace zorka {
#endif

#define NETLINK_KOBJECT_UEVENT 15

struct nlmsghdr {
	unsigned int nlmsg_len;
	unsigned short nlmsg_type;
	unsigned short nlmsg_flags;
	unsigned int nlmsg_seq;
	unsigned int nlmsg_pid;
};

#define NLM_F_REQUEST 0x01
#define NLM_F_ACK 0x04
#define NLMSG_ALIGNTO 4U
#define NLMSG_ALIGN(len) (((len) + NLMSG_ALIGNTO - 1) & ~(NLMSG_ALIGNTO - 1))
#define NLMSG_HDRLEN ((int)NLMSG_ALIGN(sizeof(struct nlmsghdr)))
#define NLMSG_MIN_TYPE 0x10

#ifdef __cplusplus
static_assert(sizeof(nlmsghdr) == 16);
} // namespace zorka
#endif
