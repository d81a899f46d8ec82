// Static keys: branches switched on or off at run time.
//
// First form until the jump-label core patches branch sites: a key is an
// enable count that the branch tests, so switching it takes effect at once
// without rewriting code.
#pragma once

#include <zorka/atomic.h>
#include <zorka/compiler.h>

namespace zorka {

struct static_key {
	atomic_t enabled;
};
struct static_key_true {
	static_key key;
};
struct static_key_false {
	static_key key;
};

#define STATIC_KEY_TRUE_INIT { { ATOMIC_INIT(1) } }
#define STATIC_KEY_FALSE_INIT { { ATOMIC_INIT(0) } }
#define DEFINE_STATIC_KEY_TRUE(name) ::zorka::static_key_true name = STATIC_KEY_TRUE_INIT
#define DEFINE_STATIC_KEY_FALSE(name) ::zorka::static_key_false name = STATIC_KEY_FALSE_INIT

inline bool static_key_enabled(const static_key *key) { return atomic_read(&key->enabled) > 0; }
inline bool static_key_enabled(const static_key_true *key) { return static_key_enabled(&key->key); }
inline bool static_key_enabled(const static_key_false *key) { return static_key_enabled(&key->key); }

#define static_branch_likely(x) likely(::zorka::static_key_enabled(&(x)->key))
#define static_branch_unlikely(x) unlikely(::zorka::static_key_enabled(&(x)->key))

// With the hotplug read lock held: count 0 -> 1 / 1 -> 0; a count of 0 (or
// 1 to enable) does nothing, any other count warns once and does nothing.
void static_key_enable_cpuslocked(static_key *key);
void static_key_disable_cpuslocked(static_key *key);
void static_key_enable(static_key *key);
void static_key_disable(static_key *key);

#define static_branch_enable(x) ::zorka::static_key_enable(&(x)->key)
#define static_branch_disable(x) ::zorka::static_key_disable(&(x)->key)

} // namespace zorka
