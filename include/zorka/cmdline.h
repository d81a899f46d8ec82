// Parsing of boot options and argument strings (lib/cmdline.cpp,
// lib/argv_split.cpp).
#pragma once

#include <zorka/gfp.h>
#include <zorka/types.h>

namespace zorka {

// 0: no number; 1: a number and no comma; 2: a number and a comma (skipped);
// 3: a number and a '-' (left in place: a range follows).
int get_option(char **str, int *pint);
// ints[0] receives the count of values stored in ints[1..nints-1]; with
// nints 0 the values are only counted.
char *get_options(const char *str, int nints, int *ints);
unsigned long long memparse(const char *ptr, char **retptr);
bool parse_option_str(const char *str, const char *option);
char *next_arg(char *args, char **param, char **val);

[[nodiscard]] char **argv_split(gfp_t gfp, const char *str, int *argcp);
void argv_free(char **argv);

} // namespace zorka
