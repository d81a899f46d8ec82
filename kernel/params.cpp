// Kernel and module parameters: the parser over "name[=value]" text and the
// standard value types. The sysfs side (/sys/module/<name>/parameters) comes
// with sysfs: module_param_sysfs_setup and friends attach there.
#include <asm/irqflags.h>
#include <zorka/cmdline.h>
#include <zorka/ctype.h>
#include <zorka/errno.h>
#include <zorka/kernel.h>
#include <zorka/kstrtox.h>
#include <zorka/list.h>
#include <zorka/moduleparam.h>
#include <zorka/panic.h>
#include <zorka/printk.h>
#include <zorka/slab.h>
#include <zorka/spinlock.h>
#include <zorka/sprintf.h>
#include <zorka/string.h>

namespace zorka {

namespace {

constexpr unsigned TAINT_USER = 6;

// Short critical sections at boot and on module load: a plain spin on the
// lock word (the parser sits below the locking library).
void param_spin_lock(spinlock_t *l) ZORKA_ACQUIRE(l) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	while (!spin_trylock(l))
		while (spin_is_locked(l))
			;
}
constexpr size_t PAGE_SIZE_FOR_GET = 4096;

// The global parameter lock, first form: no task can sleep yet, so the
// mutex is a spinning lock. Modules bring their own lock with the loader.
constinit spinlock_t param_lock = __SPIN_LOCK_UNLOCKED(param_lock);

// Strings allocated for charp parameters, so that a later set or free can
// tell them from strings that point into the command line.
struct kmalloced_param {
	list_head list;
	char val[];
};
constinit LIST_HEAD(kmalloced_params);
constinit spinlock_t kmalloced_params_lock = __SPIN_LOCK_UNLOCKED(kmalloced_params_lock);

void *kmalloc_parameter(size_t size)
{
	auto *p = (kmalloced_param *)kmalloc(sizeof(kmalloced_param) + size, GFP_KERNEL);
	if (!p)
		return nullptr;
	param_spin_lock(&kmalloced_params_lock);
	list_add(&p->list, &kmalloced_params);
	spin_unlock(&kmalloced_params_lock);
	return p->val;
}

// Frees a string only if this type allocated it.
void maybe_kfree_parameter(void *param)
{
	kmalloced_param *found = nullptr, *p;
	param_spin_lock(&kmalloced_params_lock);
	list_for_each_entry(p, &kmalloced_params, list) {
		if (p->val == param) {
			list_del(&p->list);
			found = p;
			break;
		}
	}
	spin_unlock(&kmalloced_params_lock);
	kfree(found);
}

char dash2underscore(char c)
{
	return c == '-' ? '_' : c;
}

// Lock-down of module parameters is the security framework's to report;
// until it exists nothing is locked down.
bool security_locked_down_module_parameters()
{
	return false;
}

bool param_check_unsafe(const kernel_param *kp)
{
	if ((kp->flags & KERNEL_PARAM_FL_HWPARAM) && security_locked_down_module_parameters())
		return false;
	if (kp->flags & KERNEL_PARAM_FL_UNSAFE) {
		pr_notice("Setting dangerous option %s - tainting kernel\n", kp->name);
		add_taint(TAINT_USER);
	}
	return true;
}

int parse_one(char *param, char *val, const char *doing, const kernel_param *params,
	      unsigned num_params, s16 min_level, s16 max_level, void *arg,
	      parse_unknown_fn handle_unknown)
{
	for (unsigned i = 0; i < num_params; i++) {
		if (!parameq(param, params[i].name))
			continue;
		if (params[i].level < min_level || params[i].level > max_level)
			return 0;
		// No value is allowed only for the types that say so.
		if (!val && !(params[i].ops->flags & KERNEL_PARAM_OPS_FL_NOARG))
			return -EINVAL;
		int err;
		kernel_param_lock(params[i].mod);
		if (param_check_unsafe(&params[i]))
			err = params[i].ops->set(val, &params[i]);
		else
			err = -EPERM;
		kernel_param_unlock(params[i].mod);
		return err;
	}
	if (handle_unknown)
		return handle_unknown(param, val, doing, arg);
	return -ENOENT;
}

// One of the integer types: the strict conversion into the stored width.
template <typename T, typename Wide, int (*conv)(const char *, unsigned int, Wide *)>
int param_set_integer(const char *val, const kernel_param *kp)
{
	Wide v;
	int ret = conv(val, 0, &v);
	if (ret)
		return ret;
	if ((Wide)(T)v != v)
		return -ERANGE;
	*(T *)kp->arg = (T)v;
	return 0;
}

int kstrtoll_wide(const char *s, unsigned int base, long long *res)
{
	return kstrtoll(s, base, res);
}

int kstrtoull_wide(const char *s, unsigned int base, unsigned long long *res)
{
	return kstrtoull(s, base, res);
}

template <typename T>
int param_set_signed(const char *val, const kernel_param *kp)
{
	if (!val)
		return -EINVAL;
	return param_set_integer<T, long long, kstrtoll_wide>(val, kp);
}

template <typename T>
int param_set_unsigned(const char *val, const kernel_param *kp)
{
	if (!val)
		return -EINVAL;
	return param_set_integer<T, unsigned long long, kstrtoull_wide>(val, kp);
}

} // namespace

bool parameqn(const char *a, const char *b, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		if (dash2underscore(a[i]) != dash2underscore(b[i]))
			return false;
	}
	return true;
}

bool parameq(const char *a, const char *b)
{
	return parameqn(a, b, strlen(a) + 1);
}

// Held across set and get calls: beyond the lock analysis.
void kernel_param_lock(module *mod) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	param_spin_lock(&param_lock);
}

void kernel_param_unlock(module *mod) ZORKA_NO_THREAD_SAFETY_ANALYSIS
{
	spin_unlock(&param_lock);
}

char *parse_args(const char *doing, char *args, const kernel_param *params, unsigned num,
		 s16 min_level, s16 max_level, void *arg, parse_unknown_fn unknown)
{
	char *param, *val, *err = nullptr;

	args = skip_spaces(args);

	while (*args) {
		args = next_arg(args, &param, &val);
		// "--" ends the parameters: the rest is for someone else.
		if (!val && strcmp(param, "--") == 0)
			return err ?: args;
		bool irq_was_disabled = irqs_disabled();
		int ret = parse_one(param, val, doing, params, num, min_level, max_level, arg,
				    unknown);
		if (irq_was_disabled && !irqs_disabled())
			pr_warn("%s: option '%s' enabled irq's!\n", doing, param);

		switch (ret) {
		case 0:
			continue;
		case -ENOENT:
			pr_err("%s: Unknown parameter `%s'\n", doing, param);
			break;
		case -ENOSPC:
			pr_err("%s: `%s' too large for parameter `%s'\n", doing, val ?: "", param);
			break;
		default:
			pr_err("%s: `%s' invalid for parameter `%s'\n", doing, val ?: "", param);
			break;
		}
		err = (char *)ERR_PTR(ret);
	}
	return err;
}

// ---- the standard types ----

#define STANDARD_PARAM_DEF(name, type, format, setter)				\
	int param_set_##name(const char *val, const kernel_param *kp)		\
	{									\
		return setter<type>(val, kp);					\
	}									\
	int param_get_##name(char *buffer, const kernel_param *kp)		\
	{									\
		return scnprintf(buffer, PAGE_SIZE_FOR_GET, format "\n", *((type *)kp->arg)); \
	}									\
	constinit const kernel_param_ops param_ops_##name = {			\
		0, param_set_##name, param_get_##name, nullptr };

STANDARD_PARAM_DEF(byte, unsigned char, "%hhu", param_set_unsigned)
STANDARD_PARAM_DEF(short, short, "%hi", param_set_signed)
STANDARD_PARAM_DEF(ushort, unsigned short, "%hu", param_set_unsigned)
STANDARD_PARAM_DEF(int, int, "%i", param_set_signed)
STANDARD_PARAM_DEF(uint, unsigned int, "%u", param_set_unsigned)
STANDARD_PARAM_DEF(long, long, "%li", param_set_signed)
STANDARD_PARAM_DEF(ulong, unsigned long, "%lu", param_set_unsigned)
STANDARD_PARAM_DEF(ullong, unsigned long long, "%llu", param_set_unsigned)
STANDARD_PARAM_DEF(hexint, unsigned int, "%#08x", param_set_unsigned)
#undef STANDARD_PARAM_DEF

int param_set_charp(const char *val, const kernel_param *kp)
{
	if (!val)
		return -EINVAL;
	size_t len = strlen(val);
	if (len > 1024) {
		pr_err("%s: string parameter too long\n", kp->name);
		return -ENOSPC;
	}
	maybe_kfree_parameter(*(char **)kp->arg);

	char *copy = (char *)kmalloc_parameter(len + 1);
	*(char **)kp->arg = copy;
	if (!copy)
		return -ENOMEM;
	memcpy(copy, val, len + 1);
	return 0;
}

int param_get_charp(char *buffer, const kernel_param *kp)
{
	return scnprintf(buffer, PAGE_SIZE_FOR_GET, "%s\n", *((char **)kp->arg));
}

void param_free_charp(void *arg)
{
	maybe_kfree_parameter(*((char **)arg));
}

constinit const kernel_param_ops param_ops_charp = {
	0, param_set_charp, param_get_charp, param_free_charp};

int param_set_bool(const char *val, const kernel_param *kp)
{
	// No value means true.
	if (!val)
		val = "1";
	return kstrtobool(val, (bool *)kp->arg);
}

int param_get_bool(char *buffer, const kernel_param *kp)
{
	return sprintf(buffer, "%c\n", *(bool *)kp->arg ? 'Y' : 'N');
}

constinit const kernel_param_ops param_ops_bool = {
	KERNEL_PARAM_OPS_FL_NOARG, param_set_bool, param_get_bool, nullptr};

int param_set_bool_enable_only(const char *val, const kernel_param *kp)
{
	bool *orig = (bool *)kp->arg;
	bool new_value;
	kernel_param dummy = *kp;
	dummy.arg = &new_value;
	int err = param_set_bool(val, &dummy);
	if (err)
		return err;
	// Once on, it stays on.
	if (*orig && !new_value)
		return -EROFS;
	*orig = new_value;
	return 0;
}

int param_get_bool_enable_only(char *buffer, const kernel_param *kp)
{
	return param_get_bool(buffer, kp);
}

constinit const kernel_param_ops param_ops_bool_enable_only = {
	KERNEL_PARAM_OPS_FL_NOARG, param_set_bool_enable_only, param_get_bool_enable_only,
	nullptr};

int param_set_invbool(const char *val, const kernel_param *kp)
{
	bool boolval;
	kernel_param dummy = *kp;
	dummy.arg = &boolval;
	int ret = param_set_bool(val, &dummy);
	if (ret == 0)
		*(bool *)kp->arg = !boolval;
	return ret;
}

int param_get_invbool(char *buffer, const kernel_param *kp)
{
	return sprintf(buffer, "%c\n", (*(bool *)kp->arg) ? 'N' : 'Y');
}

// Not a no-value type: "invbool" must be given a value.
constinit const kernel_param_ops param_ops_invbool = {
	0, param_set_invbool, param_get_invbool, nullptr};

int param_set_bint(const char *val, const kernel_param *kp)
{
	bool v;
	kernel_param boolkp = *kp;
	boolkp.arg = &v;
	int ret = param_set_bool(val, &boolkp);
	if (ret == 0)
		*(int *)kp->arg = v;
	return ret;
}

int param_get_bint(char *buffer, const kernel_param *kp)
{
	return param_get_int(buffer, kp);
}

constinit const kernel_param_ops param_ops_bint = {
	KERNEL_PARAM_OPS_FL_NOARG, param_set_bint, param_get_bint, nullptr};

int param_set_copystring(const char *val, const kernel_param *kp)
{
	const kparam_string *kps = kp->str;
	if (!val)
		return -EINVAL;
	if (strlen(val) + 1 > kps->maxlen) {
		pr_err("%s: string doesn't fit in %u chars.\n", kp->name, kps->maxlen - 1);
		return -ENOSPC;
	}
	strcpy(kps->string, val);
	return 0;
}

int param_get_string(char *buffer, const kernel_param *kp)
{
	return scnprintf(buffer, PAGE_SIZE_FOR_GET, "%s\n", kp->str->string);
}

constinit const kernel_param_ops param_ops_string = {
	0, param_set_copystring, param_get_string, nullptr};

namespace {

// Sets the elements from a comma-separated list.
int param_array(module *mod, const char *name, const char *val, unsigned int min,
		unsigned int max, void *elem, unsigned int elemsize,
		int (*set)(const char *, const kernel_param *), s16 level, unsigned int *num)
{
	int ret;
	kernel_param kp{};
	char save;
	size_t len;

	kp.name = name;
	kp.arg = elem;
	kp.level = (s8)level;

	*num = 0;
	// One piece at a time, each terminated in place.
	do {
		if (*num == max) {
			pr_err("%s: can only take %i arguments\n", name, max);
			return -EINVAL;
		}
		len = strcspn(val, ",");
		save = val[len];
		((char *)val)[len] = '\0';
		// The element lock is already held by our caller.
		ret = set(val, &kp);
		if (ret != 0)
			return ret;
		kp.arg = (char *)kp.arg + elemsize;
		val += len + 1;
		(*num)++;
	} while (save == ',');

	if (*num < min) {
		pr_err("%s: needs at least %i arguments\n", name, min);
		return -EINVAL;
	}
	return 0;
}

int param_array_set(const char *val, const kernel_param *kp)
{
	const kparam_array *arr = kp->arr;
	unsigned int temp_num;
	if (!val)
		return -EINVAL;
	return param_array(kp->mod, kp->name, val, 1, arr->max, arr->elem, arr->elemsize,
			   arr->ops->set, kp->level, arr->num ?: &temp_num);
}

int param_array_get(char *buffer, const kernel_param *kp)
{
	const kparam_array *arr = kp->arr;
	kernel_param p = *kp;
	int off = 0;

	for (unsigned int i = 0; i < (arr->num ? *arr->num : arr->max); i++) {
		// Every element ends in a newline: all but the last become ','.
		if (i)
			buffer[off - 1] = ',';
		p.arg = (char *)arr->elem + arr->elemsize * i;
		int ret = arr->ops->get(buffer + off, &p);
		if (ret < 0)
			return ret;
		off += ret;
	}
	buffer[off] = '\0';
	return off;
}

void param_array_free(void *arg)
{
	const kparam_array *arr = (const kparam_array *)arg;
	if (arr->ops->free)
		for (unsigned int i = 0; i < (arr->num ? *arr->num : arr->max); i++)
			arr->ops->free((char *)arr->elem + arr->elemsize * i);
}

} // namespace

constinit const kernel_param_ops param_array_ops = {
	0, param_array_set, param_array_get, param_array_free};

void destroy_params(const kernel_param *params, unsigned num)
{
	for (unsigned i = 0; i < num; i++)
		if (params[i].ops->free)
			params[i].ops->free(params[i].arg);
}

} // namespace zorka
