/* Internet addresses as user programs see them. */
#ifndef _UAPI_ZORKA_IN_H
#define _UAPI_ZORKA_IN_H

#include <stdint.h>

#define AF_INET		2
#define AF_INET6	10

typedef uint16_t sa_family_t;

/* Port and address in network byte order. */
struct sockaddr_in {
	sa_family_t sin_family;
	uint16_t sin_port;
	uint32_t sin_addr;
	unsigned char sin_zero[8];
};

struct sockaddr_in6 {
	sa_family_t sin6_family;
	uint16_t sin6_port;
	uint32_t sin6_flowinfo;
	unsigned char sin6_addr[16];
	uint32_t sin6_scope_id;
};

#ifdef __cplusplus
static_assert(sizeof(struct sockaddr_in) == 16, "sockaddr_in");
static_assert(sizeof(struct sockaddr_in6) == 28, "sockaddr_in6");
#endif

#endif
