// Red-black tree inserts and lookups against std::map, 10^3..10^6 entries.
// Prints the time per operation of each and the ratio rbtree / std::map.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

// The C library's headers define a macro the kernel defines too.
#undef __always_inline
#include <zorka/rbtree.h>

using namespace zorka;

namespace {

struct knode {
	rb_node rb;
	long key;
};

// Lambdas, as callers write them: the descent helpers inline them.
constexpr auto less = [](const rb_node *a, const rb_node *b) {
	return rb_entry(a, knode, rb)->key < rb_entry(b, knode, rb)->key;
};

constexpr auto cmp = [](long key, const rb_node *n) {
	long k = rb_entry(n, knode, rb)->key;
	return key < k ? -1 : key > k;
};

std::vector<long> shuffled_keys(size_t n, unsigned seed)
{
	std::vector<long> keys(n);
	std::iota(keys.begin(), keys.end(), 0L);
	std::shuffle(keys.begin(), keys.end(), std::mt19937_64(seed));
	return keys;
}

// One iteration builds the whole tree from random keys.
void rbtree_insert(benchmark::State &state)
{
	size_t n = state.range(0);
	auto keys = shuffled_keys(n, 1);
	std::vector<knode> nodes(n);
	for (size_t i = 0; i < n; i++)
		nodes[i].key = keys[i];
	for (auto _ : state) {
		rb_root root = RB_ROOT;
		for (auto &node : nodes)
			rb_add(&node.rb, &root, less);
		benchmark::DoNotOptimize(root.rb_node);
	}
	state.SetItemsProcessed(state.iterations() * n);
}

void map_insert(benchmark::State &state)
{
	size_t n = state.range(0);
	auto keys = shuffled_keys(n, 1);
	for (auto _ : state) {
		std::map<long, long> m;
		for (long k : keys)
			m.emplace(k, k);
		benchmark::DoNotOptimize(m.size());
	}
	state.SetItemsProcessed(state.iterations() * n);
}

// One iteration looks every key up once, in another random order.
void rbtree_lookup(benchmark::State &state)
{
	size_t n = state.range(0);
	auto keys = shuffled_keys(n, 1), probes = shuffled_keys(n, 2);
	std::vector<knode> nodes(n);
	rb_root root = RB_ROOT;
	for (size_t i = 0; i < n; i++) {
		nodes[i].key = keys[i];
		rb_add(&nodes[i].rb, &root, less);
	}
	for (auto _ : state)
		for (long k : probes)
			benchmark::DoNotOptimize(rb_find(k, &root, cmp));
	state.SetItemsProcessed(state.iterations() * n);
}

void map_lookup(benchmark::State &state)
{
	size_t n = state.range(0);
	auto keys = shuffled_keys(n, 1), probes = shuffled_keys(n, 2);
	std::map<long, long> m;
	for (long k : keys)
		m.emplace(k, k);
	for (auto _ : state)
		for (long k : probes)
			benchmark::DoNotOptimize(m.find(k));
	state.SetItemsProcessed(state.iterations() * n);
}

// Prints the usual table, remembering the time per item of each run.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
	std::map<std::string, double> ns_per_item;

	void ReportRuns(const std::vector<Run> &runs) override
	{
		ConsoleReporter::ReportRuns(runs);
		for (const auto &r : runs) {
			auto it = r.counters.find("items_per_second");
			if (!r.error_occurred && it != r.counters.end() && it->second.value > 0)
				ns_per_item[r.benchmark_name()] = 1e9 / it->second.value;
		}
	}
};

} // namespace

int main(int argc, char **argv)
{
	const long sizes[] = {1000, 10000, 100000, 1000000};
	for (long n : sizes) {
		std::string s = std::to_string(n);
		benchmark::RegisterBenchmark(("insert/rbtree/" + s).c_str(), rbtree_insert)->Arg(n);
		benchmark::RegisterBenchmark(("insert/std_map/" + s).c_str(), map_insert)->Arg(n);
		benchmark::RegisterBenchmark(("lookup/rbtree/" + s).c_str(), rbtree_lookup)->Arg(n);
		benchmark::RegisterBenchmark(("lookup/std_map/" + s).c_str(), map_lookup)->Arg(n);
	}
	benchmark::Initialize(&argc, argv);
	ratio_reporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);

	std::printf("\n%-8s %9s %14s %14s %8s\n", "op", "entries", "rbtree ns/op", "map ns/op",
		    "ratio");
	for (const char *op : {"insert", "lookup"})
		for (long n : sizes) {
			std::string s = std::to_string(n);
			auto a = reporter.ns_per_item.find(std::string(op) + "/rbtree/" + s + "/" + s);
			auto b = reporter.ns_per_item.find(std::string(op) + "/std_map/" + s + "/" + s);
			if (a == reporter.ns_per_item.end() || b == reporter.ns_per_item.end())
				continue;
			std::printf("%-8s %9ld %14.1f %14.1f %8.2f\n", op, n, a->second, b->second,
				    a->second / b->second);
		}
	benchmark::Shutdown();
	return 0;
}
