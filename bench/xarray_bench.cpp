// XArray inserts and lookups against std::map and std::unordered_map, at
// 10^3 to 10^6 entries; prints each container's time relative to the XArray.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <zorka/radix-tree.h>
#include <zorka/rcupdate.h>
#include <zorka/xarray.h>

using namespace zorka;

namespace {

// Dense-ish keys, as IDs and page indices are: a shuffled 0..2n.
std::vector<unsigned long> make_keys(size_t n)
{
	std::vector<unsigned long> keys(n);
	std::mt19937_64 rng(n);
	for (size_t i = 0; i < n; i++)
		keys[i] = rng() % (2 * n);
	return keys;
}

void xarray_insert(benchmark::State &state)
{
	auto keys = make_keys(state.range(0));
	for (auto _ : state) {
		DEFINE_XARRAY(xa);
		for (unsigned long k : keys)
			xa_store(&xa, k, xa_mk_value(k), GFP_KERNEL);
		state.PauseTiming();
		xa_destroy(&xa);
		rcu_barrier();
		state.ResumeTiming();
	}
	state.SetItemsProcessed(state.iterations() * keys.size());
}

void xarray_lookup(benchmark::State &state)
{
	auto keys = make_keys(state.range(0));
	DEFINE_XARRAY(xa);
	for (unsigned long k : keys)
		xa_store(&xa, k, xa_mk_value(k), GFP_KERNEL);
	for (auto _ : state)
		for (unsigned long k : keys)
			benchmark::DoNotOptimize(xa_load(&xa, k));
	state.SetItemsProcessed(state.iterations() * keys.size());
	xa_destroy(&xa);
	rcu_barrier();
}

template <typename Map> void map_insert(benchmark::State &state)
{
	auto keys = make_keys(state.range(0));
	for (auto _ : state) {
		Map m;
		for (unsigned long k : keys)
			m[k] = (void *)k;
		state.PauseTiming();
		m.clear();
		state.ResumeTiming();
	}
	state.SetItemsProcessed(state.iterations() * keys.size());
}

template <typename Map> void map_lookup(benchmark::State &state)
{
	auto keys = make_keys(state.range(0));
	Map m;
	for (unsigned long k : keys)
		m[k] = (void *)k;
	for (auto _ : state)
		for (unsigned long k : keys)
			benchmark::DoNotOptimize(m.find(k));
	state.SetItemsProcessed(state.iterations() * keys.size());
}

// Collects per-run times and prints ratios once everything ran.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
	void ReportRuns(const std::vector<Run> &runs) override
	{
		ConsoleReporter::ReportRuns(runs);
		for (const Run &r : runs)
			times_[r.benchmark_name()] = r.GetAdjustedRealTime();
	}

	void Finalize() override
	{
		ConsoleReporter::Finalize();
		std::printf("\nTime relative to the XArray (>1: the XArray is faster)\n");
		for (const char *op : {"insert", "lookup"}) {
			for (long n = 1000; n <= 1000000; n *= 10) {
				std::string size = "/" + std::to_string(n);
				double xa = times_["xarray_" + std::string(op) + size];
				double map = times_["std_map_" + std::string(op) + size];
				double umap = times_["std_unordered_map_" + std::string(op) + size];
				if (xa > 0)
					std::printf("%-6s %8ld entries: std::map %.2fx, std::unordered_map %.2fx\n",
						    op, n, map / xa, umap / xa);
			}
		}
	}

private:
	std::map<std::string, double> times_;
};

} // namespace

BENCHMARK(xarray_insert)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(map_insert<std::map<unsigned long, void *>>)->Name("std_map_insert")
	->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(map_insert<std::unordered_map<unsigned long, void *>>)->Name("std_unordered_map_insert")
	->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(xarray_lookup)->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(map_lookup<std::map<unsigned long, void *>>)->Name("std_map_lookup")
	->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(map_lookup<std::unordered_map<unsigned long, void *>>)->Name("std_unordered_map_lookup")
	->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
	radix_tree_init();
	benchmark::Initialize(&argc, argv);
	ratio_reporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	benchmark::Shutdown();
	return 0;
}
