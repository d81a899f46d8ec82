// Run-once sections, shared by the host test and the in-kernel suite.
#include <zorka/ktest_case.h>
#include <zorka/once.h>
#include <zorka/workqueue.h>

namespace once_cases {

using namespace zorka;

inline int once_runs;
inline void count_run(int by) { once_runs += by; }

inline bool once_site() { return DO_ONCE(count_run, 1); }

KCASE(once, runs_once_and_switches_its_key_off)
{
	int before = once_runs;
	KEXPECT_TRUE(once_site());
	for (int i = 0; i < 10; i++)
		KEXPECT_FALSE(once_site());
	KEXPECT_EQ(once_runs, before + 1);

	bool done = false;
	static_key_true key = STATIC_KEY_TRUE_INIT;
	unsigned long flags;
	KEXPECT_TRUE(__do_once_start(&done, &flags));
	__do_once_done(&done, &key, &flags, THIS_MODULE);
	KEXPECT_TRUE(done);
	// The key is switched off from a work item.
	flush_scheduled_work();
	KEXPECT_FALSE(static_key_enabled(&key));
	KEXPECT_FALSE(__do_once_start(&done, &flags));
}

} // namespace once_cases
