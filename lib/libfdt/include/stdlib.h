/* libfdt includes this; it needs nothing from it. */
#ifndef ZORKA_LIBFDT_STDLIB_H
#define ZORKA_LIBFDT_STDLIB_H
#endif
