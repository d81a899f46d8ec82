// kmalloc/kfree pairs of the kernel's slab allocator, run on host pages,
// against the host C library's malloc/free on the same size mix.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "host_test.h"

#include <zorka/random.h>
#include <zorka/slab.h>
#include <zorka/timer.h>

namespace {

// The size mix of the in-kernel figure (mm/tests/slab_ktest.cpp).
constexpr size_t MIX[] = {32, 128, 64, 256, 96, 512, 128, 1024, 48, 2048, 200, 4096, 16, 8192, 100, 700};
constexpr int N = sizeof(MIX) / sizeof(MIX[0]);

void boot_slab()
{
	static bool done;
	if (done)
		return;
	done = true;
	zorka_test::setup_host_per_cpu_areas();
	zorka_test::setup_host_pages();
	zorka::kmem_cache_init();
}

void BM_kmalloc_kfree_mix(benchmark::State &state)
{
	boot_slab();
	void *held[N];
	for (auto _ : state) {
		for (int i = 0; i < N; i++)
			held[i] = zorka::kmalloc(MIX[i], zorka::GFP_KERNEL);
		benchmark::DoNotOptimize(held);
		for (int i = 0; i < N; i++)
			zorka::kfree(held[i]);
	}
	state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_kmalloc_kfree_mix);

void BM_malloc_free_mix(benchmark::State &state)
{
	void *held[N];
	for (auto _ : state) {
		for (int i = 0; i < N; i++)
			held[i] = std::malloc(MIX[i]);
		benchmark::DoNotOptimize(held);
		for (int i = 0; i < N; i++)
			std::free(held[i]);
	}
	state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_malloc_free_mix);

void BM_kmalloc_kfree_pair(benchmark::State &state)
{
	boot_slab();
	size_t size = (size_t)state.range(0);
	for (auto _ : state) {
		void *p = zorka::kmalloc(size, zorka::GFP_KERNEL);
		benchmark::DoNotOptimize(p);
		zorka::kfree(p);
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_kmalloc_kfree_pair)->Arg(32)->Arg(256)->Arg(2048);

void BM_malloc_free_pair(benchmark::State &state)
{
	size_t size = (size_t)state.range(0);
	for (auto _ : state) {
		void *p = std::malloc(size);
		benchmark::DoNotOptimize(p);
		std::free(p);
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_malloc_free_pair)->Arg(32)->Arg(256)->Arg(2048);

} // namespace

BENCHMARK_MAIN();

// What the allocator and the page allocator take from their surroundings
// beyond the benchmark platform.
namespace zorka {

unsigned long jiffies;
void dump_stack() {}
const char *print_tainted() { return "Not tainted"; }
[[noreturn]] void panic(const char *fmt, ...)
{
	(void)fmt;
	std::abort();
}
u64 get_random_u64() { return ((u64)std::rand() << 33) ^ ((u64)std::rand() << 11) ^ (u64)std::rand(); }
u32 get_random_u32() { return (u32)get_random_u64(); }
void get_random_bytes(void *buf, size_t n)
{
	for (size_t i = 0; i < n; i++)
		((u8 *)buf)[i] = (u8)std::rand();
}
int get_random_bytes_arch(void *, size_t n) { return (int)n; }
void add_device_randomness(const void *, size_t) {}
int add_random_ready_callback(random_ready_callback *) { return 0; }
int mod_timer(timer_list *, unsigned long) { return 0; }
unsigned long round_jiffies(unsigned long j) { return j; }

} // namespace zorka
