// The kernel's strong random source.
//
// Least form until the entropy pools and the ChaCha generator exist: a
// SipHash-keyed counter, keyed by what add_device_randomness mixes in. It
// never counts as seeded, so ready callbacks wait for the real generator.
// Not fit for keys.
#pragma once

#include <zorka/list.h>
#include <zorka/module.h>
#include <zorka/types.h>

namespace zorka {

struct random_ready_callback {
	list_head list;
	void (*func)(random_ready_callback *rdy);
	module *owner;
};

void add_device_randomness(const void *buf, size_t size);
void get_random_bytes(void *buf, size_t nbytes);
u32 get_random_u32();
u64 get_random_u64();
// 0 when queued (func runs once the pool is seeded), -EALREADY when it
// already is.
int add_random_ready_callback(random_ready_callback *rdy);

} // namespace zorka
