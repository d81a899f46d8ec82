// Attribute files and groups, first form: entries of the object's
// directory (named groups get a subdirectory).
#include <zorka/err.h>
#include <zorka/errno.h>
#include <zorka/kobject.h>

namespace zorka {

void sysfs_warn_dup(kernfs_node *parent, const char *name);

namespace {

int add_file(kernfs_node *parent, kobject *kobj, const attribute *attr, umode_t mode, const void *ns)
{
	kuid_t uid;
	kgid_t gid;
	kobject_get_ownership(kobj, &uid, &gid);
	kernfs_node *kn = kernfs_create_node(parent, attr->name, KERNFS_FILE, mode, uid, gid,
					     const_cast<attribute *>(attr), ns);
	if (IS_ERR(kn)) {
		if (PTR_ERR(kn) == -EEXIST)
			sysfs_warn_dup(parent, attr->name);
		return (int)PTR_ERR(kn);
	}
	return 0;
}

} // namespace

int sysfs_create_file_ns(kobject *kobj, const attribute *attr, const void *ns)
{
	if (!kobj || !kobj->sd || !attr)
		return -EINVAL;
	return add_file(kobj->sd, kobj, attr, attr->mode, ns);
}

void sysfs_remove_file_ns(kobject *kobj, const attribute *attr, const void *ns)
{
	if (kobj->sd)
		kernfs_remove_by_name_ns(kobj->sd, attr->name, ns);
}

int internal_create_group(kobject *kobj, int update, const attribute_group *grp)
{
	if (!kobj || !grp || (!update && !kobj->sd))
		return -EINVAL;
	kernfs_node *dir = kobj->sd;
	if (grp->name) {
		kuid_t uid;
		kgid_t gid;
		kobject_get_ownership(kobj, &uid, &gid);
		dir = kernfs_create_node(kobj->sd, grp->name, KERNFS_DIR, 0755, uid, gid, kobj, nullptr);
		if (IS_ERR(dir)) {
			if (PTR_ERR(dir) == -EEXIST)
				sysfs_warn_dup(kobj->sd, grp->name);
			return (int)PTR_ERR(dir);
		}
	}
	int err = 0, i = 0;
	for (attribute **a = grp->attrs; a && *a; a++, i++) {
		umode_t mode = (*a)->mode;
		if (grp->is_visible) {
			mode = grp->is_visible(kobj, *a, i);
			if (!mode)
				continue;
		}
		err = add_file(dir, kobj, *a, mode, nullptr);
		if (err)
			break;
	}
	if (err) {
		if (grp->name)
			kernfs_remove(dir);
		else
			for (attribute **a = grp->attrs; a && *a && i-- > 0; a++)
				kernfs_remove_by_name_ns(dir, (*a)->name, nullptr);
	}
	return err;
}

void sysfs_remove_group(kobject *kobj, const attribute_group *grp)
{
	if (!kobj->sd)
		return;
	if (grp->name) {
		kernfs_node *dir = kernfs_find_and_get_ns(kobj->sd, grp->name, nullptr);
		if (dir) {
			kernfs_remove(dir);
			kernfs_put(dir);
		}
		return;
	}
	for (attribute **a = grp->attrs; a && *a; a++)
		kernfs_remove_by_name_ns(kobj->sd, (*a)->name, nullptr);
}

int sysfs_create_groups(kobject *kobj, const attribute_group *const *groups)
{
	if (!groups)
		return 0;
	for (int i = 0; groups[i]; i++) {
		int err = internal_create_group(kobj, 0, groups[i]);
		if (err) {
			while (--i >= 0)
				sysfs_remove_group(kobj, groups[i]);
			return err;
		}
	}
	return 0;
}

void sysfs_remove_groups(kobject *kobj, const attribute_group *const *groups)
{
	if (!groups)
		return;
	for (int i = 0; groups[i]; i++)
		sysfs_remove_group(kobj, groups[i]);
}

} // namespace zorka
