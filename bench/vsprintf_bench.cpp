// zorka::vsnprintf against the host vsnprintf on the same formats.
//
// Each format runs as "vsnprintf/zorka/NAME" and "vsnprintf/host/NAME";
// after the usual table, one line per format gives the time ratio
// zorka / host (below 1: the kernel's engine is faster).
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>

#include "host_test.h"

#include <zorka/sprintf.h>

namespace {

using vsnprintf_fn = int (*)(char *, size_t, const char *, va_list);

template <vsnprintf_fn vfn> int format(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	int n;

	va_start(args, fmt);
	n = vfn(buf, size, fmt, args);
	va_end(args);
	return n;
}

using format_fn = int (*)(char *, size_t, const char *, ...);

struct bench_case {
	const char *name;
	int (*run)(format_fn f, char *buf, size_t size);
};

// Typical kernel messages and virtual-file lines.
const bench_case cases[] = {
	{ "literal", [](format_fn f, char *b, size_t n) {
		return f(b, n, "Kernel command line: console=ttyAMA0 earlycon");
	} },
	{ "int", [](format_fn f, char *b, size_t n) { return f(b, n, "%d", -123456); } },
	{ "u64", [](format_fn f, char *b, size_t n) {
		return f(b, n, "%llu", 18446744073709551557ULL);
	} },
	{ "hex", [](format_fn f, char *b, size_t n) {
		return f(b, n, "%08x %#lx", 0xdeadbeefU, 0xffff800008000000UL);
	} },
	{ "string", [](format_fn f, char *b, size_t n) {
		return f(b, n, "%-16s|%8.3s|", "kworker/0:1", "abcdef");
	} },
	{ "timestamp", [](format_fn f, char *b, size_t n) {
		return f(b, n, "[%5lu.%06lu] %s: %u\n", 12UL, 345678UL, "psci", 1U);
	} },
	{ "meminfo", [](format_fn f, char *b, size_t n) {
		return f(b, n, "%-16s%8lu kB\n%-16s%8lu kB\n", "MemTotal:", 2097152UL,
			 "MemFree:", 1934040UL);
	} },
	{ "truncated", [](format_fn f, char *b, size_t n) {
		return f(b, 16, "%s %d %s", "a fairly long string that will not fit", 42, "tail");
	} },
};

void bm_format(benchmark::State &state, format_fn f, const bench_case *c)
{
	char buf[256];

	for (auto _ : state) {
		int n = c->run(f, buf, sizeof(buf));
		benchmark::DoNotOptimize(n);
		benchmark::ClobberMemory();
	}
}

// The console table, then the ratio of each zorka/host pair.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
	void ReportRuns(const std::vector<Run> &runs) override
	{
		for (const Run &r : runs)
			if (!r.error_occurred && r.run_type == Run::RT_Iteration)
				times_[r.benchmark_name()] = r.GetAdjustedRealTime();
		ConsoleReporter::ReportRuns(runs);
	}

	void Finalize() override
	{
		ConsoleReporter::Finalize();
		double sum = 0;
		int count = 0;
		for (const bench_case &c : cases) {
			auto z = times_.find(std::string("vsnprintf/zorka/") + c.name);
			auto h = times_.find(std::string("vsnprintf/host/") + c.name);
			if (z == times_.end() || h == times_.end() || h->second <= 0)
				continue;
			double ratio = z->second / h->second;
			printf("ratio zorka/host %-10s %.2f\n", c.name, ratio);
			sum += ratio;
			count++;
		}
		if (count)
			printf("ratio zorka/host mean       %.2f\n", sum / count);
	}

private:
	std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char **argv)
{
	for (const bench_case &c : cases) {
		benchmark::RegisterBenchmark((std::string("vsnprintf/zorka/") + c.name).c_str(),
					     bm_format, &format<zorka::vsnprintf>, &c);
		benchmark::RegisterBenchmark((std::string("vsnprintf/host/") + c.name).c_str(),
					     bm_format, &format<::vsnprintf>, &c);
	}
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	ratio_reporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	benchmark::Shutdown();
	return 0;
}
