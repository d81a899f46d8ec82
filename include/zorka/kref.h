// A reference count whose last put calls a release function.
#pragma once

#include <zorka/refcount.h>

namespace zorka {

struct kref {
	refcount_t refcount;
};

#define KREF_INIT(n) { REFCOUNT_INIT(n) }

inline void kref_initialise(kref *k) { refcount_assign(&k->refcount, 1); }
inline unsigned int kref_read(const kref *k) { return refcount_value(&k->refcount); }
inline void kref_get(kref *k) { refcount_inc(&k->refcount); }
[[nodiscard]] inline bool kref_get_if_live(kref *k) { return refcount_inc_not_zero(&k->refcount); }

// Returns 1 when this put released the object.
inline int kref_put(kref *k, void (*release)(kref *k))
{
	if (refcount_dec_and_test(&k->refcount)) {
		release(k);
		return 1;
	}
	return 0;
}

} // namespace zorka
