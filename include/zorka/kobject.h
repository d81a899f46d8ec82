// Kernel objects: named, reference-counted nodes of the tree that sysfs
// shows, their sets, and the events they send to user space.
#pragma once

#include <zorka/compiler.h>
#include <zorka/gfp.h>
#include <zorka/kernel.h>
#include <zorka/kref.h>
#include <zorka/list.h>
#include <zorka/spinlock.h>
#include <zorka/sysfs.h>
#include <zorka/types.h>
#include <zorka/uidgid.h>

namespace zorka {

struct kset;
struct kobj_type;
struct kobj_uevent_env;
struct sock;

enum kobj_ns_type : int {
	KOBJ_NS_TYPE_NONE = 0,
	KOBJ_NS_TYPE_NET = 1,
	KOBJ_NS_TYPES = 2,
};

struct kobj_ns_type_operations {
	kobj_ns_type type;
	bool (*current_may_mount)();
	void *(*grab_current_ns)();
	const void *(*netlink_ns)(sock *sk);
	const void *(*initial_ns)();
	void (*drop_ns)(void *ns);
};

struct kobject {
	// Owned, or a constant in the read-only image (kfree_const).
	const char *name;
	list_head entry;
	kobject *parent;
	struct kset *kset;
	const kobj_type *ktype;
	kernfs_node *sd;
	struct kref kref;
	unsigned int state_initialized : 1;
	unsigned int state_in_sysfs : 1;
	unsigned int state_add_uevent_sent : 1;
	unsigned int state_remove_uevent_sent : 1;
	unsigned int uevent_suppress : 1;
	u64 velmora_kabi_reserved1;
	u64 velmora_kabi_reserved2;
	u64 velmora_kabi_reserved3;
	u64 velmora_kabi_reserved4;
};
static_assert(sizeof(kobject) == 96);

struct kobj_type {
	void (*release)(kobject *kobj);
	const sysfs_ops *sysfs_ops;
	attribute **default_attrs;
	const attribute_group **default_groups;
	const kobj_ns_type_operations *(*child_ns_type)(kobject *kobj);
	const void *(*namespace_)(kobject *kobj);
	void (*get_ownership)(kobject *kobj, kuid_t *uid, kgid_t *gid);
	u64 velmora_kabi_reserved1;
	u64 velmora_kabi_reserved2;
	u64 velmora_kabi_reserved3;
	u64 velmora_kabi_reserved4;
};

struct kobj_attribute {
	attribute attr;
	ssize_t (*show)(kobject *kobj, kobj_attribute *attr, char *buf);
	ssize_t (*store)(kobject *kobj, kobj_attribute *attr, const char *buf, size_t count);
};

// ---- events ----

enum kobject_action : int {
	KOBJ_ADD = 0,
	KOBJ_REMOVE = 1,
	KOBJ_CHANGE = 2,
	KOBJ_MOVE = 3,
	KOBJ_ONLINE = 4,
	KOBJ_OFFLINE = 5,
	KOBJ_BIND = 6,
	KOBJ_UNBIND = 7,
};

constexpr int UEVENT_NUM_ENVP = 64;
constexpr int UEVENT_BUFFER_SIZE = 2048;

struct kobj_uevent_env {
	char *argv[3];
	char *envp[UEVENT_NUM_ENVP];
	int envp_idx;
	char buf[UEVENT_BUFFER_SIZE];
	int buflen;
};
static_assert(sizeof(kobj_uevent_env) == 2592);

struct kset_uevent_ops {
	int (*filter)(kset *kset, kobject *kobj);
	const char *(*name)(kset *kset, kobject *kobj);
	int (*uevent)(kset *kset, kobject *kobj, kobj_uevent_env *env);
};

struct kset {
	list_head list ZORKA_GUARDED_BY(list_lock);
	spinlock_t list_lock;
	kobject kobj;
	const kset_uevent_ops *uevent_ops;
	u64 velmora_kabi_reserved1;
	u64 velmora_kabi_reserved2;
	u64 velmora_kabi_reserved3;
	u64 velmora_kabi_reserved4;
};
static_assert(sizeof(kset) == 160);

extern const char *const uevent_action_names[8];
extern u64 uevent_seqnum;

// ---- objects ----

inline const char *kobject_name(const kobject *kobj) { return kobj->name; }

void kobject_init(kobject *kobj, const kobj_type *ktype);
[[nodiscard]] int kobject_add(kobject *kobj, kobject *parent, const char *fmt, ...) __printf(3, 4);
[[nodiscard]] int kobject_init_and_add(kobject *kobj, const kobj_type *ktype, kobject *parent,
				       const char *fmt, ...) __printf(4, 5);
[[nodiscard]] kobject *kobject_create_and_add(const char *name, kobject *parent);
[[nodiscard]] int kobject_set_name(kobject *kobj, const char *fmt, ...) __printf(2, 3);
[[nodiscard]] int kobject_set_name_vargs(kobject *kobj, const char *fmt, va_list vargs) __printf(2, 0);
kobject *kobject_get(kobject *kobj);
[[nodiscard]] kobject *kobject_get_unless_zero(kobject *kobj);
void kobject_put(kobject *kobj);
void kobject_del(kobject *kobj);
[[nodiscard]] char *kobject_get_path(const kobject *kobj, gfp_t gfp);
[[nodiscard]] int kobject_rename(kobject *kobj, const char *new_name);
[[nodiscard]] int kobject_move(kobject *kobj, kobject *new_parent);
void kobject_get_ownership(kobject *kobj, kuid_t *uid, kgid_t *gid);
const void *kobject_namespace(kobject *kobj);
const kobj_ns_type_operations *kobj_ns_ops(kobject *kobj);
const kobj_ns_type_operations *kobj_child_ns_ops(kobject *parent);

extern const sysfs_ops kobj_sysfs_ops;

// ---- sets ----

inline kset *to_kset(kobject *kobj) { return kobj ? container_of(kobj, kset, kobj) : nullptr; }
[[nodiscard]] int kset_register(kset *k);
void kset_unregister(kset *k);
[[nodiscard]] kset *kset_create_and_add(const char *name, const kset_uevent_ops *uevent_ops,
					kobject *parent_kobj);
[[nodiscard]] kobject *kset_find_obj(kset *k, const char *name);

inline kset *kset_get(kset *k) { return k ? to_kset(kobject_get(&k->kobj)) : nullptr; }
inline void kset_put(kset *k) { kobject_put(&k->kobj); }

// ---- namespace kinds ----

[[nodiscard]] int kobj_ns_type_register(const kobj_ns_type_operations *ops);
[[nodiscard]] int kobj_ns_type_registered(kobj_ns_type type);
bool kobj_ns_current_may_mount(kobj_ns_type type);
void *kobj_ns_grab_current(kobj_ns_type type);
const void *kobj_ns_netlink(kobj_ns_type type, sock *sk);
const void *kobj_ns_initial(kobj_ns_type type);
void kobj_ns_drop(kobj_ns_type type, void *ns);

// ---- events ----

[[nodiscard]] int kobject_uevent_env(kobject *kobj, kobject_action action, char *envp_ext[]);
[[nodiscard]] int kobject_uevent(kobject *kobj, kobject_action action);
[[nodiscard]] int add_uevent_var(kobj_uevent_env *env, const char *format, ...) __printf(2, 3);
[[nodiscard]] int kobject_synth_uevent(kobject *kobj, const char *buf, size_t count);

// A network namespace's event socket (netlink protocol 15, group 1).
struct uevent_sock {
	list_head list;
	sock *sk;
};

// Start-up (postcore initcall): an event socket for every namespace.
asmlinkage int kobject_uevent_init();

} // namespace zorka
