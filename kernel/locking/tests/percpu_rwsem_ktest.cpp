// Per-CPU reader/writer semaphores with kernel threads bound to different
// CPUs: readers count on their own CPU, a writer waits for the sum and
// blocks new readers until it releases.
#include <zorka/completion.h>
#include <zorka/cpumask.h>
#include <zorka/err.h>
#include <zorka/kthread.h>
#include <zorka/ktest.h>
#include <zorka/percpu-rwsem.h>
#include <zorka/timer.h>

using namespace zorka;

namespace {

DEFINE_STATIC_PERCPU_RWSEM(ktest_pcpu_sem);

constexpr unsigned int MAX_READERS = 8;

struct reader_args {
	completion inside, release, done;
};

int reader_fn(void *data)
{
	auto *a = (reader_args *)data;
	percpu_down_read(&ktest_pcpu_sem);
	complete(&a->inside);
	wait_for_completion(&a->release);
	percpu_up_read(&ktest_pcpu_sem);
	complete(&a->done);
	return 0;
}

struct writer_args {
	completion done;
	int locked;
};

int writer_fn(void *data)
{
	auto *w = (writer_args *)data;
	percpu_down_write(&ktest_pcpu_sem);
	WRITE_ONCE(w->locked, 1);
	msleep(5);
	percpu_up_write(&ktest_pcpu_sem);
	complete(&w->done);
	return 0;
}

reader_args readers[MAX_READERS];

// One reader per online CPU but the first, bound there.
unsigned int start_readers(ktest *kt)
{
	unsigned int n = 0, cpu;
	for_each_online_cpu(cpu) {
		if (cpu == 0 || n == MAX_READERS)
			continue;
		reader_args *a = &readers[n];
		init_completion(&a->inside);
		init_completion(&a->release);
		init_completion(&a->done);
		task_struct *t = kthread_create_on_cpu(reader_fn, a, cpu, "ktest-pcpu-rd/%u");
		KT_EXPECT_FALSE(IS_ERR(t));
		if (IS_ERR(t))
			break;
		wake_up_process(t);
		n++;
	}
	return n;
}

unsigned int sum_counts()
{
	unsigned int sum = 0, cpu;
	for_each_possible_cpu(cpu)
		sum += READ_ONCE(*per_cpu_ptr(ktest_pcpu_sem.read_count, cpu));
	return sum;
}

} // namespace

KTEST(percpu_rwsem, writer_waits_for_readers_on_every_cpu)
{
	unsigned int n = start_readers(kt);
	if (n == 0) {
		KT_FAIL("needs two CPUs online");
		return;
	}
	for (unsigned int i = 0; i < n; i++)
		wait_for_completion(&readers[i].inside);
	KT_EXPECT_EQ(sum_counts(), n);

	static writer_args w;
	w = {};
	init_completion(&w.done);
	task_struct *t = kthread_create_on_cpu(writer_fn, &w, 0, "ktest-pcpu-wr/%u");
	KT_EXPECT_FALSE(IS_ERR(t));
	wake_up_process(t);

	for (unsigned int i = 0; i < n; i++) {
		msleep(20);
		KT_EXPECT_EQ(READ_ONCE(w.locked), 0);
		complete(&readers[i].release);
		wait_for_completion(&readers[i].done);
	}
	wait_for_completion(&w.done);
	KT_EXPECT_EQ(READ_ONCE(w.locked), 1);
	KT_EXPECT_EQ(sum_counts(), 0U);
}

KTEST(percpu_rwsem, held_writer_blocks_readers_on_every_cpu)
{
	percpu_down_write(&ktest_pcpu_sem);
	KT_EXPECT_FALSE(percpu_down_read_trylock(&ktest_pcpu_sem));
	unsigned int n = start_readers(kt);
	msleep(20);
	for (unsigned int i = 0; i < n; i++)
		KT_EXPECT_FALSE(completion_done(&readers[i].inside));
	KT_EXPECT_EQ(sum_counts(), 0U);

	percpu_up_write(&ktest_pcpu_sem);
	// Handed over: all readers are inside together.
	for (unsigned int i = 0; i < n; i++)
		wait_for_completion(&readers[i].inside);
	KT_EXPECT_EQ(sum_counts(), n);
	for (unsigned int i = 0; i < n; i++) {
		complete(&readers[i].release);
		wait_for_completion(&readers[i].done);
	}
	KT_EXPECT_EQ(sum_counts(), 0U);
}
