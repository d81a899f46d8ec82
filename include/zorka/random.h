// The kernel's random-number service (drivers/char/random.cpp).
//
// First form until the entropy pools and the ChaCha generator exist: a
// SipHash-keyed counter, keyed by what add_device_randomness mixes in. With
// no entropy source the pool never counts as seeded on its own, so ready
// callbacks wait and get_random_bytes gives only unseeded output. Not fit
// for keys.
#pragma once

#include <zorka/list.h>
#include <zorka/types.h>

namespace zorka {

struct module;

void add_device_randomness(const void *buf, size_t len);

// Run once, when the pool becomes seeded.
struct random_ready_callback {
	list_head list;
	void (*func)(random_ready_callback *rdy);
	module *owner;
};

// 0 when registered, -EALREADY when the pool is already seeded.
[[nodiscard]] int add_random_ready_callback(random_ready_callback *rdy);
void get_random_bytes(void *buf, size_t nbytes);
u32 get_random_u32();
u64 get_random_u64();
// Bytes supplied by an architecture source: none on this platform.
[[nodiscard]] int get_random_bytes_arch(void *buf, size_t nbytes);

// The pool has been seeded: runs and forgets the ready callbacks. The
// entropy sources call this once they exist.
void process_random_ready_list();

} // namespace zorka
