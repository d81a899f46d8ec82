// The formatting engine (lib/vsprintf.cpp).
#pragma once

#include <zorka/compiler.h>
#include <zorka/types.h>

namespace zorka {

asmlinkage int vsnprintf(char *buf, size_t size, const char *fmt, va_list args) __printf(3, 0);
asmlinkage int snprintf(char *buf, size_t size, const char *fmt, ...) __printf(3, 4);
asmlinkage int vscnprintf(char *buf, size_t size, const char *fmt, va_list args) __printf(3, 0);
asmlinkage int scnprintf(char *buf, size_t size, const char *fmt, ...) __printf(3, 4);
asmlinkage int vsprintf(char *buf, const char *fmt, va_list args) __printf(2, 0);
asmlinkage int sprintf(char *buf, const char *fmt, ...) __printf(2, 3);
int num_to_str(char *buf, int size, unsigned long long num, unsigned int width);

} // namespace zorka
