// Kernel objects and sets.
//
// The object's own fields are not locked: callers serialise add, rename,
// move and delete of one object. A set's member list is guarded by its
// list_lock, and the namespace-kind registry by namespace_kind_lock.
#include <zorka/bug.h>
#include <zorka/err.h>
#include <zorka/errno.h>
#include <zorka/kobject.h>
#include <zorka/printk.h>
#include <zorka/slab.h>
#include <zorka/sprintf.h>
#include <zorka/string.h>

namespace zorka {

namespace {

constinit DEFINE_SPINLOCK(namespace_kind_lock);
constinit const kobj_ns_type_operations *kobj_ns_ops_tbl[KOBJ_NS_TYPES] = {};

void kobj_kset_join(kobject *kobj)
{
	if (!kobj->kset)
		return;
	kset_get(kobj->kset);
	spin_guard g(&kobj->kset->list_lock);
	list_add_tail(&kobj->entry, &kobj->kset->list);
}

void kobj_kset_leave(kobject *kobj)
{
	if (!kobj->kset)
		return;
	{
		spin_guard g(&kobj->kset->list_lock);
		list_del_init(&kobj->entry);
	}
	kset_put(kobj->kset);
}

void kobject_init_internal(kobject *kobj)
{
	if (!kobj)
		return;
	kref_initialise(&kobj->kref);
	INIT_LIST_HEAD(&kobj->entry);
	kobj->state_in_sysfs = 0;
	kobj->state_add_uevent_sent = 0;
	kobj->state_remove_uevent_sent = 0;
	kobj->state_initialized = 1;
}

const kobj_ns_type_operations *child_ns_ops_of(kobject *kobj)
{
	if (kobj && kobj->ktype && kobj->ktype->child_ns_type)
		return kobj->ktype->child_ns_type(kobj);
	return nullptr;
}

int create_dir(kobject *kobj)
{
	const kobj_type *ktype = kobj->ktype;
	int error = sysfs_create_dir_ns(kobj, kobject_namespace(kobj));
	if (error)
		return error;

	int i = 0;
	for (attribute **a = ktype ? ktype->default_attrs : nullptr; a && *a; a++) {
		error = sysfs_create_file_ns(kobj, *a, nullptr);
		if (error) {
			sysfs_remove_dir(kobj);
			return error;
		}
	}
	for (const attribute_group **g = ktype ? ktype->default_groups : nullptr; g && *g; g++, i++) {
		error = internal_create_group(kobj, 0, *g);
		if (error) {
			while (--i >= 0)
				sysfs_remove_group(kobj, ktype->default_groups[i]);
			sysfs_remove_dir(kobj);
			return error;
		}
	}

	// The directory stays with the object until __kobject_del.
	kernfs_get(kobj->sd);

	const kobj_ns_type_operations *ops = child_ns_ops_of(kobj);
	if (ops) {
		BUG_ON(ops->type != KOBJ_NS_TYPE_NET);
		BUG_ON(!kobj_ns_type_registered(ops->type));
		kernfs_enable_ns(kobj->sd);
	}
	return 0;
}

int kobject_add_internal(kobject *kobj)
{
	if (!kobj)
		return -ENOENT;
	if (!kobj->name || !kobj->name[0]) {
		WARN(1, "kobject: (%p): attempted to be registered with empty name!\n", kobj);
		return -EINVAL;
	}

	kobject *parent = kobject_get(kobj->parent);
	// A set member without a parent goes under the set's own directory.
	if (kobj->kset) {
		if (!parent)
			parent = kobject_get(&kobj->kset->kobj);
		kobj_kset_join(kobj);
		kobj->parent = parent;
	}

	int error = create_dir(kobj);
	if (error) {
		kobj_kset_leave(kobj);
		kobject_put(parent);
		kobj->parent = nullptr;
		if (error == -EEXIST)
			pr_err("%s failed for %s with -EEXIST, don't try to register things with the same "
			       "name in the same directory.\n",
			       "kobject_add_internal", kobject_name(kobj));
		else
			pr_err("%s failed for %s (error: %d parent: %s)\n", "kobject_add_internal",
			       kobject_name(kobj), error, parent ? kobject_name(parent) : "'none'");
		return error;
	}
	kobj->state_in_sysfs = 1;
	return 0;
}

int kobject_add_varg(kobject *kobj, kobject *parent, const char *fmt, va_list vargs)
{
	int retval = kobject_set_name_vargs(kobj, fmt, vargs);
	if (retval) {
		pr_err("kobject: can not set name properly!\n");
		return retval;
	}
	kobj->parent = parent;
	return kobject_add_internal(kobj);
}

void __kobject_del(kobject *kobj)
{
	kernfs_node *sd = kobj->sd;
	const kobj_type *ktype = kobj->ktype;

	if (ktype)
		sysfs_remove_groups(kobj, ktype->default_groups);

	// Exactly one automatic "remove", and only after an "add".
	if (kobj->state_add_uevent_sent && !kobj->state_remove_uevent_sent)
		(void)kobject_uevent(kobj, KOBJ_REMOVE);

	sysfs_remove_dir(kobj);
	kernfs_put(sd);

	kobj->state_in_sysfs = 0;
	kobj_kset_leave(kobj);
	kobj->parent = nullptr;
}

void kobject_release(struct kref *kref)
{
	kobject *kobj = container_of(kref, kobject, kref);
	const kobj_type *t = kobj->ktype;
	const char *name = kobj->name;
	kobject *parent = nullptr;

	if (kobj->state_in_sysfs) {
		parent = kobj->parent;
		__kobject_del(kobj);
	}
	if (t && t->release)
		t->release(kobj);
	kfree_const(name);
	// The parent goes only after its child is gone.
	kobject_put(parent);
}

void dynamic_kobj_release(kobject *kobj)
{
	kfree(kobj);
}

constinit const kobj_type created_kobject_type = [] {
	kobj_type t{};
	t.release = dynamic_kobj_release;
	t.sysfs_ops = &kobj_sysfs_ops;
	return t;
}();

kobject *kobject_create()
{
	kobject *kobj = (kobject *)kzalloc(sizeof(*kobj), GFP_KERNEL);
	if (!kobj)
		return nullptr;
	kobject_init(kobj, &created_kobject_type);
	return kobj;
}

ssize_t kobj_attr_show(kobject *kobj, attribute *attr, char *buf)
{
	kobj_attribute *kattr = container_of(attr, kobj_attribute, attr);
	return kattr->show ? kattr->show(kobj, kattr, buf) : -EIO;
}

ssize_t kobj_attr_store(kobject *kobj, attribute *attr, const char *buf, size_t count)
{
	kobj_attribute *kattr = container_of(attr, kobj_attribute, attr);
	return kattr->store ? kattr->store(kobj, kattr, buf, count) : -EIO;
}

void kset_release(kobject *kobj)
{
	kfree(to_kset(kobj));
}

void kset_get_ownership(kobject *kobj, kuid_t *uid, kgid_t *gid)
{
	if (kobj->parent)
		kobject_get_ownership(kobj->parent, uid, gid);
}

constinit const kobj_type set_object_type = [] {
	kobj_type t{};
	t.release = kset_release;
	t.sysfs_ops = &kobj_sysfs_ops;
	t.get_ownership = kset_get_ownership;
	return t;
}();

void kset_init(kset *k)
{
	kobject_init_internal(&k->kobj);
	INIT_LIST_HEAD(&k->list);
	spin_lock_init(&k->list_lock);
}

// "DEVPATH_OLD=" and the old path, for a move event.
char *devpath_old_var(kobject *kobj, char **devpath)
{
	*devpath = kobject_get_path(kobj, GFP_KERNEL);
	if (!*devpath)
		return nullptr;
	size_t len = strlen(*devpath) + 15;
	char *var = (char *)kmalloc(len, GFP_KERNEL);
	if (var)
		snprintf(var, len, "DEVPATH_OLD=%s", *devpath);
	return var;
}

} // namespace

const sysfs_ops kobj_sysfs_ops = {
	.show = kobj_attr_show,
	.store = kobj_attr_store,
};

// ---- objects ----

const void *kobject_namespace(kobject *kobj)
{
	const kobj_ns_type_operations *ns_ops = kobj_ns_ops(kobj);
	if (!ns_ops || ns_ops->type == KOBJ_NS_TYPE_NONE)
		return nullptr;
	return kobj->ktype->namespace_ ? kobj->ktype->namespace_(kobj) : nullptr;
}

const kobj_ns_type_operations *kobj_child_ns_ops(kobject *parent)
{
	return child_ns_ops_of(parent);
}

const kobj_ns_type_operations *kobj_ns_ops(kobject *kobj)
{
	return kobj_child_ns_ops(kobj->parent);
}

void kobject_get_ownership(kobject *kobj, kuid_t *uid, kgid_t *gid)
{
	*uid = GLOBAL_ROOT_UID;
	*gid = GLOBAL_ROOT_GID;
	if (kobj->ktype && kobj->ktype->get_ownership)
		kobj->ktype->get_ownership(kobj, uid, gid);
}

char *kobject_get_path(const kobject *kobj, gfp_t gfp)
{
	size_t len = 1;
	for (const kobject *p = kobj; p; p = p->parent) {
		if (!p->name)
			return nullptr;
		len += strlen(p->name) + 1;
	}
	char *path = (char *)kzalloc(len, gfp);
	if (!path)
		return nullptr;
	// Leaf last: fill from the end, each name preceded by its slash.
	size_t end = len - 1;
	for (const kobject *p = kobj; p; p = p->parent) {
		size_t n = strlen(p->name);
		end -= n;
		memcpy(path + end, p->name, n);
		path[--end] = '/';
	}
	return path;
}

int kobject_set_name_vargs(kobject *kobj, const char *fmt, va_list vargs)
{
	if (kobj->name && !fmt)
		return 0;

	const char *s = kvasprintf_const(GFP_KERNEL, fmt, vargs);
	if (!s)
		return -ENOMEM;

	// A name is one directory entry: no slashes.
	if (strchr(s, '/')) {
		char *t = kstrdup(s, GFP_KERNEL);
		kfree_const(s);
		if (!t)
			return -ENOMEM;
		strreplace(t, '/', '!');
		s = t;
	}
	kfree_const(kobj->name);
	kobj->name = s;
	return 0;
}

int kobject_set_name(kobject *kobj, const char *fmt, ...)
{
	va_list vargs;
	va_start(vargs, fmt);
	int retval = kobject_set_name_vargs(kobj, fmt, vargs);
	va_end(vargs);
	return retval;
}

void kobject_init(kobject *kobj, const kobj_type *ktype)
{
	const char *err_str;
	if (!kobj) {
		err_str = "invalid kobject pointer!";
		goto error;
	}
	if (!ktype) {
		err_str = "must have a ktype to be initialized properly!";
		goto error;
	}
	if (kobj->state_initialized)
		pr_err("kobject (%p): tried to init an initialized object, something is seriously wrong.\n",
		       kobj);
	kobject_init_internal(kobj);
	kobj->ktype = ktype;
	return;

error:
	pr_err("kobject (%p): %s\n", kobj, err_str);
}

int kobject_add(kobject *kobj, kobject *parent, const char *fmt, ...)
{
	if (!kobj)
		return -EINVAL;
	if (!kobj->state_initialized) {
		pr_err("kobject '%s' (%p): tried to add an uninitialized object, something is seriously wrong.\n",
		       kobject_name(kobj), kobj);
		return -EINVAL;
	}
	va_list args;
	va_start(args, fmt);
	int retval = kobject_add_varg(kobj, parent, fmt, args);
	va_end(args);
	return retval;
}

int kobject_init_and_add(kobject *kobj, const kobj_type *ktype, kobject *parent, const char *fmt, ...)
{
	kobject_init(kobj, ktype);
	if (!kobj)
		return -EINVAL;
	va_list args;
	va_start(args, fmt);
	int retval = kobject_add_varg(kobj, parent, fmt, args);
	va_end(args);
	return retval;
}

kobject *kobject_create_and_add(const char *name, kobject *parent)
{
	kobject *kobj = kobject_create();
	if (!kobj)
		return nullptr;
	int retval = kobject_add(kobj, parent, "%s", name);
	if (retval) {
		pr_warn("%s: kobject_add error: %d\n", "kobject_create_and_add", retval);
		kobject_put(kobj);
		kobj = nullptr;
	}
	return kobj;
}

int kobject_rename(kobject *kobj, const char *new_name)
{
	if (!kobj)
		return -EINVAL;
	kobj = kobject_get(kobj);
	if (!kobj->parent) {
		kobject_put(kobj);
		return -EINVAL;
	}

	int error = -ENOMEM;
	char *devpath = nullptr;
	char *devpath_string = devpath_old_var(kobj, &devpath);
	const char *name = nullptr;
	if (devpath_string) {
		char *envp[] = {devpath_string, nullptr};
		name = kstrdup_const(new_name, GFP_KERNEL);
		if (name) {
			error = kernfs_rename_ns(kobj->sd, kobj->sd->parent, new_name, kobject_namespace(kobj));
			if (!error) {
				// The new name is in place before the event is built.
				const char *old = kobj->name;
				kobj->name = name;
				name = old;
				(void)kobject_uevent_env(kobj, KOBJ_MOVE, envp);
			}
		}
	}
	kfree_const(name);
	kfree(devpath_string);
	kfree(devpath);
	kobject_put(kobj);
	return error;
}

int kobject_move(kobject *kobj, kobject *new_parent)
{
	if (!kobj)
		return -EINVAL;
	kobj = kobject_get(kobj);
	new_parent = kobject_get(new_parent);
	if (!new_parent && kobj->kset)
		new_parent = kobject_get(&kobj->kset->kobj);

	int error = -ENOMEM;
	char *devpath = nullptr;
	char *devpath_string = devpath_old_var(kobj, &devpath);
	if (devpath_string) {
		char *envp[] = {devpath_string, nullptr};
		error = kernfs_rename_ns(kobj->sd, new_parent ? new_parent->sd : sysfs_root_kn,
					 kobj->sd->name, kobject_namespace(kobj));
		if (!error) {
			kobject *old_parent = kobj->parent;
			kobj->parent = new_parent;
			new_parent = nullptr;
			kobject_put(old_parent);
			(void)kobject_uevent_env(kobj, KOBJ_MOVE, envp);
		}
	}
	kobject_put(new_parent);
	kobject_put(kobj);
	kfree(devpath_string);
	kfree(devpath);
	return error;
}

void kobject_del(kobject *kobj)
{
	if (!kobj)
		return;
	kobject *parent = kobj->parent;
	__kobject_del(kobj);
	kobject_put(parent);
}

kobject *kobject_get(kobject *kobj)
{
	if (kobj) {
		if (!kobj->state_initialized)
			WARN(1, "kobject: '%s' (%p): is not initialized, yet kobject_get() is being called.\n",
			     kobject_name(kobj), kobj);
		kref_get(&kobj->kref);
	}
	return kobj;
}

kobject *kobject_get_unless_zero(kobject *kobj)
{
	if (!kobj)
		return nullptr;
	if (!kref_get_if_live(&kobj->kref))
		kobj = nullptr;
	return kobj;
}

void kobject_put(kobject *kobj)
{
	if (!kobj)
		return;
	if (!kobj->state_initialized)
		WARN(1, "kobject: '%s' (%p): is not initialized, yet kobject_put() is being called.\n",
		     kobject_name(kobj), kobj);
	kref_put(&kobj->kref, kobject_release);
}

// ---- sets ----

int kset_register(kset *k)
{
	if (!k)
		return -EINVAL;
	kset_init(k);
	int err = kobject_add_internal(&k->kobj);
	if (err)
		return err;
	(void)kobject_uevent(&k->kobj, KOBJ_ADD);
	return 0;
}

void kset_unregister(kset *k)
{
	if (!k)
		return;
	kobject_del(&k->kobj);
	kobject_put(&k->kobj);
}

kobject *kset_find_obj(kset *k, const char *name)
{
	kobject *ret = nullptr;
	spin_guard g(&k->list_lock);
	kobject *kobj;
	list_for_each_entry(kobj, &k->list, entry) {
		if (kobject_name(kobj) && !strcmp(kobject_name(kobj), name)) {
			ret = kobject_get_unless_zero(kobj);
			break;
		}
	}
	return ret;
}

kset *kset_create_and_add(const char *name, const kset_uevent_ops *uevent_ops, kobject *parent_kobj)
{
	kset *k = (kset *)kzalloc(sizeof(*k), GFP_KERNEL);
	if (!k)
		return nullptr;
	if (kobject_set_name(&k->kobj, "%s", name)) {
		kfree(k);
		return nullptr;
	}
	k->uevent_ops = uevent_ops;
	k->kobj.parent = parent_kobj;
	k->kobj.kset = nullptr;
	k->kobj.ktype = &set_object_type;
	if (kset_register(k)) {
		kfree_const(k->kobj.name);
		kfree(k);
		return nullptr;
	}
	return k;
}

// ---- namespace kinds ----

int kobj_ns_type_register(const kobj_ns_type_operations *ops)
{
	kobj_ns_type type = ops->type;
	spin_guard g(&namespace_kind_lock);
	if (type >= KOBJ_NS_TYPES || type <= KOBJ_NS_TYPE_NONE)
		return -EINVAL;
	if (kobj_ns_ops_tbl[type])
		return -EBUSY;
	kobj_ns_ops_tbl[type] = ops;
	return 0;
}

int kobj_ns_type_registered(kobj_ns_type type)
{
	spin_guard g(&namespace_kind_lock);
	return type > KOBJ_NS_TYPE_NONE && type < KOBJ_NS_TYPES && kobj_ns_ops_tbl[type];
}

namespace {

const kobj_ns_type_operations *ns_ops_locked(kobj_ns_type type)
{
	if (type > KOBJ_NS_TYPE_NONE && type < KOBJ_NS_TYPES)
		return kobj_ns_ops_tbl[type];
	return nullptr;
}

} // namespace

bool kobj_ns_current_may_mount(kobj_ns_type type)
{
	spin_guard g(&namespace_kind_lock);
	const kobj_ns_type_operations *ops = ns_ops_locked(type);
	return ops ? ops->current_may_mount() : true;
}

void *kobj_ns_grab_current(kobj_ns_type type)
{
	spin_guard g(&namespace_kind_lock);
	const kobj_ns_type_operations *ops = ns_ops_locked(type);
	return ops ? ops->grab_current_ns() : nullptr;
}

const void *kobj_ns_netlink(kobj_ns_type type, sock *sk)
{
	spin_guard g(&namespace_kind_lock);
	const kobj_ns_type_operations *ops = ns_ops_locked(type);
	return ops ? ops->netlink_ns(sk) : nullptr;
}

const void *kobj_ns_initial(kobj_ns_type type)
{
	spin_guard g(&namespace_kind_lock);
	const kobj_ns_type_operations *ops = ns_ops_locked(type);
	return ops ? ops->initial_ns() : nullptr;
}

void kobj_ns_drop(kobj_ns_type type, void *ns)
{
	spin_guard g(&namespace_kind_lock);
	const kobj_ns_type_operations *ops = ns_ops_locked(type);
	if (ops && ops->drop_ns)
		ops->drop_ns(ns);
}

} // namespace zorka
