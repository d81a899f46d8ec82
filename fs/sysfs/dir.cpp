// Object directories, first form: a directory node per object under its
// parent's directory or the sysfs root.
#include <zorka/bug.h>
#include <zorka/err.h>
#include <zorka/errno.h>
#include <zorka/kobject.h>
#include <zorka/printk.h>
#include <zorka/spinlock.h>

namespace zorka {

// Guards the objects' `sd` pointers against a concurrent removal.
constinit DEFINE_SPINLOCK(sysfs_symlink_target_lock);

void sysfs_warn_dup(kernfs_node *parent, const char *name)
{
	char path[256];
	if (kernfs_path(parent, path, sizeof(path)) < 0)
		path[0] = '\0';
	pr_warn("sysfs: cannot create duplicate filename '%s/%s'\n", path[1] ? path : "", name);
}

int sysfs_create_dir_ns(kobject *kobj, const void *ns)
{
	if (!kobj)
		return -EINVAL;
	kernfs_node *parent = kobj->parent ? kobj->parent->sd : sysfs_root_kn;
	if (!parent)
		return -ENOENT;
	kuid_t uid;
	kgid_t gid;
	kobject_get_ownership(kobj, &uid, &gid);
	kernfs_node *kn = kernfs_create_node(parent, kobject_name(kobj), KERNFS_DIR, 0755, uid, gid,
					     kobj, ns);
	if (IS_ERR(kn)) {
		if (PTR_ERR(kn) == -EEXIST)
			sysfs_warn_dup(parent, kobject_name(kobj));
		return (int)PTR_ERR(kn);
	}
	kobj->sd = kn;
	return 0;
}

void sysfs_remove_dir(kobject *kobj)
{
	kernfs_node *kn;
	{
		spin_guard g(&sysfs_symlink_target_lock);
		kn = kobj->sd;
		kobj->sd = nullptr;
	}
	if (kn) {
		WARN_ON_ONCE(kernfs_type(kn) != KERNFS_DIR);
		kernfs_remove(kn);
	}
}

} // namespace zorka
