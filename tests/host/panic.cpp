// Panic on the host: report and stop the test program. In an object of its
// own, so a test can define its own panic instead.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "host_test.h"

#include <zorka/panic.h>

namespace zorka {

void panic(const char *fmt, ...)
{
	const std::string &log = zorka_test::klog();
	fwrite(log.data(), 1, log.size(), stderr);
	va_list ap;
	va_start(ap, fmt);
	fputs("Kernel panic - not syncing: ", stderr);
	vfprintf(stderr, fmt, ap);
	va_end(ap);
	fputc('\n', stderr);
	abort();
}

} // namespace zorka
