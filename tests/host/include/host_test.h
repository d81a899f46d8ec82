// Include in every host unit test: after GoogleTest and any host headers,
// before the kernel headers.
//
// It clears the host macros whose names the kernel defines (errno values,
// flags, ...), so the kernel's AArch64 values apply, and declares the test
// platform's hooks.
#pragma once

#ifndef ZORKA_HOST
#error "host tests are built with ZORKA_HOST"
#endif

#include <array>
#include <functional>
#include <string>

#include "host_undef.h"

namespace zorka_test {

// Everything the consoles printed since the last klog_clear(), without
// the time stamp and caller prefix of each line.
const std::string &klog();
void klog_clear();

// The value local_clock() returns (nanoseconds; 0 until set).
void set_local_clock(unsigned long long ns);

// Kernel warnings fail the test unless expected: within the scope of an
// expect_warnings, they are counted instead.
class expect_warnings {
public:
	expect_warnings();
	~expect_warnings();
	int count() const;

private:
	int start_;
};

// Within its scope kmalloc (and so every cache) fails: requests that may
// not sleep, or all requests when `sleeping_too`.
class fail_allocations {
public:
	explicit fail_allocations(bool sleeping_too = false);
	~fail_allocations();

private:
	int saved_;
};

// Gives every one of the NR_CPUS CPUs its own per-CPU unit, as boot does
// for the possible CPUs: a host first chunk holding a copy of the static
// per-CPU section and a dynamic area, with real per-CPU offsets. Until a
// test calls it (once is enough; later calls do nothing) the offsets are 0
// and the static section is the only copy.
void setup_host_per_cpu_areas();

// A zone for the page allocator over a low window of host memory standing
// for the linear map (tests/host/pages.cpp): low, so that its pages also
// serve as user memory. Idempotent; call before the first allocation.
void setup_host_pages();

// The firmware behind the SMC and HVC call primitives: `fw` gets the
// conduit (1 SMC, 2 HVC) and the eight argument registers and returns the
// four result registers. Without one every call answers -1.
using firmware_fn = std::function<std::array<unsigned long, 4>(int conduit,
							       std::array<unsigned long, 8> a)>;
void set_firmware(firmware_fn fw);

} // namespace zorka_test
