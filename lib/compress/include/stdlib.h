/* Allocation for the compression libraries: the kernel's allocator behind
 * names of our own, so that no C library symbol is defined in the kernel. */
#ifndef ZORKA_COMPRESS_STDLIB_H
#define ZORKA_COMPRESS_STDLIB_H

#include <stddef.h>

void *zorka_dep_malloc(size_t size);
void *zorka_dep_calloc(size_t n, size_t size);
void zorka_dep_free(void *p);

#define malloc(s) zorka_dep_malloc(s)
#define calloc(n, s) zorka_dep_calloc((n), (s))
#define free(p) zorka_dep_free(p)

#endif
