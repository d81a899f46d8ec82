// Death tests of kernel bug paths: the report goes to the captured kernel
// log, which dies with the child. Copy it to stderr on the way down so the
// death test can match the message.
#pragma once

#include <csignal>
#include <cstdio>
#include <regex>
#include <string>
#include <unistd.h>

#include "host_test.h"

#include <zorka/sprintf.h>

template <typename F>
void run_with_log_on_abort(F op)
{
	zorka_test::klog_clear();
	std::signal(SIGABRT, [](int) {
		const std::string &log = zorka_test::klog();
		ssize_t r = ::write(2, log.data(), log.size());
		(void)r;
		std::signal(SIGABRT, SIG_DFL);
		std::raise(SIGABRT);
	});
	op();
}

// `fmt` with each %px replaced by the kernel's own rendering of the next
// pointer, escaped as a regular expression matching it literally.
inline std::string px_message(const char *fmt, std::initializer_list<const void *> ptrs)
{
	std::string out;
	auto p = ptrs.begin();
	for (const char *c = fmt; *c; c++) {
		if (c[0] == '%' && c[1] == 'p' && c[2] == 'x' && p != ptrs.end()) {
			char buf[32];
			zorka::snprintf(buf, sizeof(buf), "%px", *p++);
			out += buf;
			c += 2;
		} else {
			out += *c;
		}
	}
	static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
	return std::regex_replace(out, special, R"(\$&)");
}
