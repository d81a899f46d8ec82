// Kernel user and group ids.
#pragma once

#include <zorka/types.h>

namespace zorka {

struct kuid_t {
	u32 val;
};
struct kgid_t {
	u32 val;
};

constexpr kuid_t GLOBAL_ROOT_UID = {0};
constexpr kgid_t GLOBAL_ROOT_GID = {0};

inline u32 __kuid_val(kuid_t uid) { return uid.val; }
inline u32 __kgid_val(kgid_t gid) { return gid.val; }
inline bool uid_eq(kuid_t a, kuid_t b) { return a.val == b.val; }
inline bool gid_eq(kgid_t a, kgid_t b) { return a.val == b.val; }

} // namespace zorka
