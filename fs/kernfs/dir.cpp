// The node tree behind sysfs, first form (see include/zorka/kernfs.h).
//
// A node's first reference belongs to the tree and is dropped when the node
// is removed; every node holds a reference on its parent until it is freed.
#include <zorka/bug.h>
#include <zorka/err.h>
#include <zorka/errno.h>
#include <zorka/kernel.h>
#include <zorka/kernfs.h>
#include <zorka/mutex.h>
#include <zorka/slab.h>
#include <zorka/string.h>

namespace zorka {

namespace {

constinit DEFINE_MUTEX(kernfs_mutex);

constinit kernfs_node sysfs_root = {
	ATOMIC_INIT(1), KERNFS_DIR, 0755, nullptr, "", nullptr, nullptr, {0}, {0},
	LIST_HEAD_INIT(sysfs_root.children), LIST_HEAD_INIT(sysfs_root.sibling),
};

bool removed(const kernfs_node *kn)
{
	return kn->flags & KERNFS_REMOVED;
}

kernfs_node *find_locked(kernfs_node *parent, const char *name, const void *ns)
{
	kernfs_node *kn;
	list_for_each_entry(kn, &parent->children, sibling)
		if (kn->ns == ns && !strcmp(kn->name, name))
			return kn;
	return nullptr;
}

// Unlinks the subtree and drops the tree's reference on each node.
void remove_locked(kernfs_node *kn)
{
	kernfs_node *child, *tmp;
	list_for_each_entry_safe(child, tmp, &kn->children, sibling)
		remove_locked(child);
	list_del_init(&kn->sibling);
	kn->flags |= KERNFS_REMOVED;
	kernfs_put(kn);
}

} // namespace

constinit kernfs_node *sysfs_root_kn = &sysfs_root;

void kernfs_get(kernfs_node *kn)
{
	if (!kn)
		return;
	WARN_ON(!atomic_read(&kn->count));
	atomic_inc(&kn->count);
}

void kernfs_put(kernfs_node *kn)
{
	while (kn && atomic_dec_and_test(&kn->count)) {
		kernfs_node *parent = kn->parent;
		WARN_ON(!parent); // the root is never released
		kfree(kn->name);
		kfree(kn);
		kn = parent;
	}
}

kernfs_node *kernfs_get_parent(kernfs_node *kn)
{
	mutex_guard g(&kernfs_mutex);
	kernfs_node *parent = kn->parent;
	kernfs_get(parent);
	return parent;
}

kernfs_node *kernfs_create_node(kernfs_node *parent, const char *name, unsigned short type,
				umode_t mode, kuid_t uid, kgid_t gid, void *priv, const void *ns)
{
	kernfs_node *kn = (kernfs_node *)kzalloc(sizeof(*kn), GFP_KERNEL);
	if (!kn)
		return (kernfs_node *)ERR_PTR(-ENOMEM);
	kn->name = kstrdup(name, GFP_KERNEL);
	if (!kn->name) {
		kfree(kn);
		return (kernfs_node *)ERR_PTR(-ENOMEM);
	}
	atomic_set(&kn->count, 1);
	kn->flags = type;
	kn->mode = mode;
	kn->uid = uid;
	kn->gid = gid;
	kn->priv = priv;
	kn->ns = ns;
	INIT_LIST_HEAD(&kn->children);
	INIT_LIST_HEAD(&kn->sibling);

	int err = 0;
	{
		mutex_guard g(&kernfs_mutex);
		if (removed(parent) || kernfs_type(parent) != KERNFS_DIR)
			err = -ENOENT;
		else if (find_locked(parent, name, ns))
			err = -EEXIST;
		if (!err) {
			kernfs_get(parent);
			kn->parent = parent;
			list_add_tail(&kn->sibling, &parent->children);
		}
	}
	if (err) {
		kfree(kn->name);
		kfree(kn);
		return (kernfs_node *)ERR_PTR(err);
	}
	return kn;
}

kernfs_node *kernfs_find_and_get_ns(kernfs_node *parent, const char *name, const void *ns)
{
	mutex_guard g(&kernfs_mutex);
	kernfs_node *kn = find_locked(parent, name, ns);
	kernfs_get(kn);
	return kn;
}

int kernfs_rename_ns(kernfs_node *kn, kernfs_node *new_parent, const char *new_name, const void *new_ns)
{
	kernfs_node *old_parent;
	const char *old_name = nullptr;
	{
		mutex_guard g(&kernfs_mutex);
		if (!kn->parent)
			return -EINVAL;
		if (removed(kn) || removed(new_parent))
			return -ENOENT;
		if (kn->parent == new_parent && kn->ns == new_ns && !strcmp(kn->name, new_name))
			return 0;
		if (find_locked(new_parent, new_name, new_ns))
			return -EEXIST;
		if (strcmp(kn->name, new_name)) {
			char *copy = kstrdup(new_name, GFP_KERNEL);
			if (!copy)
				return -ENOMEM;
			old_name = kn->name;
			kn->name = copy;
		}
		kn->ns = new_ns;
		old_parent = kn->parent;
		kernfs_get(new_parent);
		kn->parent = new_parent;
		list_move_tail(&kn->sibling, &new_parent->children);
	}
	kernfs_put(old_parent);
	kfree(old_name);
	return 0;
}

void kernfs_remove(kernfs_node *kn)
{
	if (!kn)
		return;
	mutex_guard g(&kernfs_mutex);
	if (!removed(kn))
		remove_locked(kn);
}

int kernfs_remove_by_name_ns(kernfs_node *parent, const char *name, const void *ns)
{
	mutex_guard g(&kernfs_mutex);
	kernfs_node *kn = find_locked(parent, name, ns);
	if (!kn)
		return -ENOENT;
	remove_locked(kn);
	return 0;
}

void kernfs_enable_ns(kernfs_node *kn)
{
	WARN_ON_ONCE(kernfs_type(kn) != KERNFS_DIR);
	WARN_ON_ONCE(!list_empty(&kn->children));
	kn->flags |= KERNFS_NS;
}

int kernfs_path(kernfs_node *kn, char *buf, size_t buflen)
{
	mutex_guard g(&kernfs_mutex);
	size_t len = 0;
	for (kernfs_node *p = kn; p && p->parent; p = p->parent)
		len += strlen(p->name) + 1;
	if (!len)
		len = 1; // the root itself: "/"
	if (len + 1 > buflen)
		return -ENAMETOOLONG;
	buf[len] = '\0';
	buf[0] = '/';
	size_t end = len;
	for (kernfs_node *p = kn; p && p->parent; p = p->parent) {
		size_t n = strlen(p->name);
		end -= n;
		memcpy(buf + end, p->name, n);
		buf[--end] = '/';
	}
	return (int)len;
}

} // namespace zorka
