// Run-once sections: code that runs exactly once system-wide, guarded by a
// static key that is switched off after the first run.
//
//   DO_ONCE(seed_secret, &secret, sizeof(secret));
//
// The code runs under the global run-once lock with interrupts off: it must
// not sleep.
#pragma once

#include <zorka/compiler.h>
#include <zorka/jump_label.h>
#include <zorka/module.h>

namespace zorka {

// True, with the run-once lock held and interrupts off, when *done is clear.
bool __do_once_start(bool *done, unsigned long *flags);
// Marks the section done, releases the lock and switches the key off later.
void __do_once_done(bool *done, static_key_true *once_key, unsigned long *flags, module *mod);

} // namespace zorka

#define DO_ONCE(func, ...) ({						\
	bool ___ret = false;						\
	static bool ___done = false;					\
	static DEFINE_STATIC_KEY_TRUE(___once_key);			\
	if (static_branch_unlikely(&___once_key)) {			\
		unsigned long ___flags;					\
		___ret = ::zorka::__do_once_start(&___done, &___flags);	\
		if (unlikely(___ret)) {					\
			func(__VA_ARGS__);				\
			::zorka::__do_once_done(&___done, &___once_key,	\
						&___flags, THIS_MODULE); \
		}							\
	}								\
	___ret;								\
})
