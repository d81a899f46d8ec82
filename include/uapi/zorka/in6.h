/* IPv6 addresses as user programs see them. Least form: the bytes only. */
#ifndef _UAPI_ZORKA_IN6_H
#define _UAPI_ZORKA_IN6_H

struct in6_addr {
	unsigned char s6_addr[16];
};

#endif
