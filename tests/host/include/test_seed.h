// Seeds for the random operation sequences: a fixed default, overridden by
// ZORKA_TEST_SEED, and printed with every failure through SCOPED_TRACE.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

inline uint64_t zorka_test_seed(uint64_t fallback)
{
	const char *s = std::getenv("ZORKA_TEST_SEED");
	return s && *s ? std::strtoull(s, nullptr, 0) : fallback;
}

#define ZORKA_SEED_TRACE(seed) \
	SCOPED_TRACE("seed " + std::to_string(seed) + " (set ZORKA_TEST_SEED to replay)")
