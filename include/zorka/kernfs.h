// The node tree behind sysfs.
//
// First form until the pseudo file systems: named directory and file nodes
// with parents, children, reference counts and namespace tags, enough for
// the object model to create, find, rename, move and remove its entries.
// Nothing is mounted and no file can be opened yet.
#pragma once

#include <zorka/atomic.h>
#include <zorka/list.h>
#include <zorka/types.h>
#include <zorka/uidgid.h>

namespace zorka {

using umode_t = unsigned short;

enum kernfs_node_type : unsigned short {
	KERNFS_DIR = 0x0001,
	KERNFS_FILE = 0x0002,
	KERNFS_LINK = 0x0004,
};
constexpr unsigned short KERNFS_TYPE_MASK = 0x000f;
constexpr unsigned short KERNFS_NS = 0x0020;
constexpr unsigned short KERNFS_REMOVED = 0x0040;

struct kernfs_node {
	atomic_t count;
	unsigned short flags;
	umode_t mode;
	kernfs_node *parent;
	const char *name; // owned copy
	const void *ns;
	void *priv;
	kuid_t uid;
	kgid_t gid;
	list_head children;
	list_head sibling;
};

inline kernfs_node_type kernfs_type(const kernfs_node *kn)
{
	return (kernfs_node_type)(kn->flags & KERNFS_TYPE_MASK);
}

// The root of the sysfs tree.
extern kernfs_node *sysfs_root_kn;

void kernfs_get(kernfs_node *kn);
void kernfs_put(kernfs_node *kn);
kernfs_node *kernfs_get_parent(kernfs_node *kn);

// A new node named `name` under `parent`, or an error pointer (-EEXIST when
// the name is taken in the same namespace).
kernfs_node *kernfs_create_node(kernfs_node *parent, const char *name, unsigned short type,
				umode_t mode, kuid_t uid, kgid_t gid, void *priv, const void *ns);
// The child named `name` (in namespace `ns`), with a reference, or NULL.
kernfs_node *kernfs_find_and_get_ns(kernfs_node *parent, const char *name, const void *ns);
[[nodiscard]] int kernfs_rename_ns(kernfs_node *kn, kernfs_node *new_parent, const char *new_name,
				   const void *new_ns);
// Removes `kn` and everything below it.
void kernfs_remove(kernfs_node *kn);
int kernfs_remove_by_name_ns(kernfs_node *parent, const char *name, const void *ns);
// Marks a directory's entries as namespace-tagged.
void kernfs_enable_ns(kernfs_node *kn);
[[nodiscard]] inline bool kernfs_ns_enabled(const kernfs_node *kn) { return kn->flags & KERNFS_NS; }
// The node's path below the root ("/a/b"), into buf; the length, or
// -ENAMETOOLONG when it does not fit.
int kernfs_path(kernfs_node *kn, char *buf, size_t buflen);

} // namespace zorka
