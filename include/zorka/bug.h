// Warning and bug sites.
//
// Least form until the exceptions issue brings the BRK traps and the bug
// table: a warning prints its report and continues, a bug prints its report
// and stops the machine (in host tests, it aborts the test program).
#pragma once

#include <zorka/compiler.h>
#include <zorka/types.h>

namespace zorka {

// Taint numbers used by warnings.
constexpr unsigned TAINT_WARN = 9;

__cold void __warn_printk(const char *fmt, ...) __printf(1, 2);
__cold void __warn(const char *file, int line, unsigned taint);
[[noreturn]] __cold void __bug(const char *file, int line);

} // namespace zorka

#define WARN_ON(condition) ({						\
	bool __ret_warn_on = !!(condition);				\
	if (unlikely(__ret_warn_on))					\
		::zorka::__warn(__FILE__, __LINE__, ::zorka::TAINT_WARN);	\
	unlikely(__ret_warn_on);					\
})

#define WARN(condition, format...) ({					\
	bool __ret_warn_on = !!(condition);				\
	if (unlikely(__ret_warn_on)) {					\
		::zorka::__warn_printk(format);				\
		::zorka::__warn(__FILE__, __LINE__, ::zorka::TAINT_WARN);	\
	}								\
	unlikely(__ret_warn_on);					\
})

#define WARN_ONCE(condition, format...) ({				\
	static bool __warned;						\
	bool __ret_do_once = !!(condition);				\
	if (unlikely(__ret_do_once && !__warned)) {			\
		__warned = true;					\
		WARN(1, format);					\
	}								\
	unlikely(__ret_do_once);					\
})

#define WARN_ON_ONCE(condition) ({					\
	static bool __warned;						\
	bool __ret_do_once = !!(condition);				\
	if (unlikely(__ret_do_once && !__warned)) {			\
		__warned = true;					\
		WARN_ON(1);						\
	}								\
	unlikely(__ret_do_once);					\
})

#define BUG() ::zorka::__bug(__FILE__, __LINE__)
#define BUG_ON(condition) do { if (unlikely(condition)) BUG(); } while (0)
