// Asynchronous function calls: independent slow steps run in parallel on
// the unbound workqueue, and callers wait by cookie to keep a global order.
#pragma once

#include <zorka/list.h>
#include <zorka/types.h>

namespace zorka {

using async_cookie_t = u64;
using async_func_t = void (*)(void *data, async_cookie_t cookie);

// Waits up to this cookie mean "wait for everything".
constexpr async_cookie_t ASYNC_COOKIE_MAX = ~0ULL;

struct async_domain {
	// Pending entries, in cookie order.
	list_head pending;
	// Entries of a registered domain also sit on the global list and
	// are seen by the domain-less waits.
	unsigned registered : 1;
};

#define ASYNC_DOMAIN(name) ::zorka::async_domain name = { LIST_HEAD_INIT((name).pending), 1 }
// Seen only by waits that name the domain.
#define ASYNC_DOMAIN_EXCLUSIVE(name) ::zorka::async_domain name = { LIST_HEAD_INIT((name).pending), 0 }

// At most this many calls wait to run; beyond it calls run in the caller.
constexpr int ASYNC_MAX_PENDING = 32768;

async_cookie_t async_schedule_node_domain(async_func_t func, void *data, int node, async_domain *domain);
async_cookie_t async_schedule_node(async_func_t func, void *data, int node);

inline async_cookie_t async_schedule(async_func_t func, void *data)
{
	return async_schedule_node(func, data, -1);
}

inline async_cookie_t async_schedule_domain(async_func_t func, void *data, async_domain *domain)
{
	return async_schedule_node_domain(func, data, -1, domain);
}

// Returns once every call with a smaller cookie has finished: of `domain`,
// or of every registered domain when it is null.
void async_synchronize_cookie_domain(async_cookie_t cookie, async_domain *domain);
void async_synchronize_cookie(async_cookie_t cookie);
void async_synchronize_full_domain(async_domain *domain);
void async_synchronize_full();

// True in task context on a workqueue worker running an asynchronous call.
bool current_is_async();

} // namespace zorka
