// Static keys: boolean switches for rarely enabled paths.
//
// First form: the tests are plain loads of the key's count (no code
// patching yet: no site records, no instruction rewriting). The counting
// rules are the final ones, so users need not change when patching comes.
#pragma once

#include <zorka/compiler.h>
#include <zorka/types.h>

namespace zorka {

// One site record of a "__jump_table" section (all fields relative to
// their own address; the key's low two bits are the branch sense and the
// init flag).
struct jump_entry {
	s32 code;
	s32 target;
	long key;
};
static_assert(sizeof(jump_entry) == 16);

enum jump_label_type {
	JUMP_LABEL_NOP = 0,
	JUMP_LABEL_JMP = 1,
};

struct static_key_mod;

struct static_key {
	// 0 off; n > 0 on with n enable requests; -1 first enable in progress.
	int enabled;
	// Bit 0: declared true; bit 1: linked to module records; the rest
	// points to the key's first site record.
	union {
		unsigned long type;
		jump_entry *entries;
		static_key_mod *next;
	};
};

constexpr unsigned long JUMP_TYPE_FALSE = 0;
constexpr unsigned long JUMP_TYPE_TRUE = 1;
constexpr unsigned long JUMP_TYPE_LINKED = 2;
constexpr unsigned long JUMP_TYPE_MASK = 3;

struct static_key_true {
	static_key key;
};
struct static_key_false {
	static_key key;
};

void jump_label_init();
void jump_label_lock();
void jump_label_unlock();

void static_key_slow_inc(static_key *key);
void static_key_slow_dec(static_key *key);
void static_key_slow_inc_cpuslocked(static_key *key);
void static_key_slow_dec_cpuslocked(static_key *key);
void static_key_enable(static_key *key);
void static_key_disable(static_key *key);
void static_key_enable_cpuslocked(static_key *key);
void static_key_disable_cpuslocked(static_key *key);

inline int static_key_count(const static_key *key)
{
	int n = __atomic_load_n(&key->enabled, __ATOMIC_RELAXED);
	// An enable in progress already counts as on.
	return n < 0 ? 1 : n;
}

inline bool static_key_enabled(const static_key *key)
{
	return static_key_count(key) > 0;
}
inline bool static_key_enabled(const static_key_true *key) { return static_key_enabled(&key->key); }
inline bool static_key_enabled(const static_key_false *key) { return static_key_enabled(&key->key); }

} // namespace zorka

#define STATIC_KEY_INIT_TRUE { 1, { ::zorka::JUMP_TYPE_TRUE } }
#define STATIC_KEY_INIT_FALSE { 0, { ::zorka::JUMP_TYPE_FALSE } }

#define STATIC_KEY_TRUE_INIT { STATIC_KEY_INIT_TRUE }
#define STATIC_KEY_FALSE_INIT { STATIC_KEY_INIT_FALSE }

#define DEFINE_STATIC_KEY_TRUE(name) \
	constinit ::zorka::static_key_true name = STATIC_KEY_TRUE_INIT
#define DEFINE_STATIC_KEY_FALSE(name) \
	constinit ::zorka::static_key_false name = STATIC_KEY_FALSE_INIT
#define DECLARE_STATIC_KEY_TRUE(name) extern ::zorka::static_key_true name
#define DECLARE_STATIC_KEY_FALSE(name) extern ::zorka::static_key_false name

// Tests of a key: the branch hint is the sense the site was written for.
#define static_branch_likely(x) likely(::zorka::static_key_enabled(&(x)->key))
#define static_branch_unlikely(x) unlikely(::zorka::static_key_enabled(&(x)->key))

#define static_branch_inc(x) ::zorka::static_key_slow_inc(&(x)->key)
#define static_branch_dec(x) ::zorka::static_key_slow_dec(&(x)->key)
#define static_branch_enable(x) ::zorka::static_key_enable(&(x)->key)
#define static_branch_disable(x) ::zorka::static_key_disable(&(x)->key)
