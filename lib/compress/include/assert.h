/* Run-time assertions of the libraries are compiled out, as in their
 * release builds; compile-time ones stay. */
#ifndef ZORKA_COMPRESS_ASSERT_H
#define ZORKA_COMPRESS_ASSERT_H

#define assert(c) ((void)0)
#ifndef __cplusplus
#define static_assert _Static_assert
#endif

#endif
