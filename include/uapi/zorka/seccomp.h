/* Secure computing: the record a filter sees for each system call. */
#ifndef _UAPI_ZORKA_SECCOMP_H
#define _UAPI_ZORKA_SECCOMP_H

#include <stdint.h>

struct seccomp_data {
	int nr;
	uint32_t arch;
	uint64_t instruction_pointer;
	uint64_t args[6];
};

#endif
