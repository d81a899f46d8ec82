// The live device tree: property access, navigation, matching, phandles and
// aliases.
#define pr_fmt(fmt) "OF: " fmt

#include <zorka/bug.h>
#include <zorka/ctype.h>
#include <zorka/errno.h>
#include <zorka/kstrtox.h>
#include <zorka/of.h>
#include <zorka/printk.h>
#include <zorka/string.h>

#include "of_private.h"

namespace zorka {

constinit device_node *of_root = nullptr;
constinit device_node *of_chosen_node = nullptr;
constinit device_node *of_aliases_node = nullptr;
constinit device_node *of_stdout_node = nullptr;
constinit const char *of_stdout_opts = nullptr;
constinit list_head of_alias_list = LIST_HEAD_INIT(of_alias_list);
constinit raw_spinlock_t of_tree_lock = __SPIN_LOCK_UNLOCKED(of_tree_lock);
constinit DEFINE_MUTEX(of_tree_mutex);
constinit device_node *of_phandle_cache[OF_PHANDLE_CACHE_SZ] = {};

namespace {

const char *of_fwnode_get_name(const fwnode_handle *fwnode)
{
	const device_node *np = to_of_node(fwnode);
	return np ? kbasename(np->full_name) : nullptr;
}

} // namespace

constinit const fwnode_operations of_fwnode_ops = {
	.get = nullptr,
	.put = nullptr,
	.get_name = of_fwnode_get_name,
};

const char *of_node_full_path(const device_node *np, char *buf, size_t size)
{
	if (!size)
		return buf;
	if (!np) {
		strscpy(buf, OF_NODE_NOT_FOUND, size);
		return buf;
	}
	// Collect the ancestors, then print top-down; a tree deeper than the
	// unflattener builds is cut at the top.
	const device_node *chain[64];
	int n = 0;
	for (const device_node *p = np; p->parent && n < 64; p = p->parent)
		chain[n++] = p;
	if (!n) {
		strscpy(buf, "/", size);
		return buf;
	}
	size_t pos = 0;
	buf[0] = '\0';
	while (n-- && pos + 1 < size) {
		buf[pos++] = '/';
		buf[pos] = '\0';
		ssize_t l = strscpy(buf + pos, kbasename(chain[n]->full_name), size - pos);
		pos = l < 0 ? size - 1 : pos + (size_t)l;
	}
	return buf;
}

// ---- properties ----

property *__of_find_property(const device_node *np, const char *name, int *lenp)
{
	if (!np)
		return nullptr;
	for (property *pp = np->properties; pp; pp = pp->next) {
		if (!strcmp(pp->name, name)) {
			if (lenp)
				*lenp = pp->length;
			return pp;
		}
	}
	return nullptr;
}

property *of_find_property(const device_node *np, const char *name, int *lenp)
{
	unsigned long flags;
	spin_lock_irqsave(&of_tree_lock, flags);
	property *pp = __of_find_property(np, name, lenp);
	spin_unlock_irqrestore(&of_tree_lock, flags);
	return pp;
}

const void *__of_get_property(const device_node *np, const char *name, int *lenp)
{
	property *pp = __of_find_property(np, name, lenp);
	return pp ? pp->value : nullptr;
}

const void *of_get_property(const device_node *np, const char *name, int *lenp)
{
	property *pp = of_find_property(np, name, lenp);
	return pp ? pp->value : nullptr;
}

int of_property_read_u32_unlocked(const device_node *np, const char *name, u32 *out)
{
	int len;
	const __be32 *v = (const __be32 *)__of_get_property(np, name, &len);
	if (!v)
		return -EINVAL;
	if (len < 4)
		return len ? -EOVERFLOW : -ENODATA;
	*out = be32_to_cpup(v);
	return 0;
}

int of_add_property(device_node *np, property *prop)
{
	mutex_guard m(&of_tree_mutex);
	unsigned long flags;
	int rc = 0;

	spin_lock_irqsave(&of_tree_lock, flags);
	prop->next = nullptr;
	property **next = &np->properties;
	for (; *next; next = &(*next)->next) {
		if (!strcmp(prop->name, (*next)->name)) {
			rc = -EEXIST;
			break;
		}
	}
	if (!rc)
		*next = prop;
	spin_unlock_irqrestore(&of_tree_lock, flags);
	// The sysfs file for the property is added here once the tree is in sysfs.
	return rc;
}

int of_remove_property(device_node *np, property *prop)
{
	if (!prop)
		return -ENODEV;
	mutex_guard m(&of_tree_mutex);
	unsigned long flags;
	int rc = -ENODEV;

	spin_lock_irqsave(&of_tree_lock, flags);
	for (property **next = &np->properties; *next; next = &(*next)->next) {
		if (*next == prop) {
			*next = prop->next;
			prop->next = np->deadprops;
			np->deadprops = prop;
			rc = 0;
			break;
		}
	}
	spin_unlock_irqrestore(&of_tree_lock, flags);
	return rc;
}

int of_update_property(device_node *np, property *newprop)
{
	if (!newprop->name)
		return -EINVAL;
	mutex_guard m(&of_tree_mutex);
	unsigned long flags;

	spin_lock_irqsave(&of_tree_lock, flags);
	property **next = &np->properties;
	for (; *next; next = &(*next)->next)
		if (!strcmp((*next)->name, newprop->name))
			break;
	property *old = *next;
	if (old) {
		newprop->next = old->next;
		*next = newprop;
		old->next = np->deadprops;
		np->deadprops = old;
	} else {
		newprop->next = nullptr;
		*next = newprop;
	}
	spin_unlock_irqrestore(&of_tree_lock, flags);
	return 0;
}

// ---- navigation ----

device_node *of_get_parent(const device_node *node)
{
	if (!node)
		return nullptr;
	unsigned long flags;
	spin_lock_irqsave(&of_tree_lock, flags);
	device_node *np = of_node_get(node->parent);
	spin_unlock_irqrestore(&of_tree_lock, flags);
	return np;
}

device_node *of_get_next_parent(device_node *node)
{
	device_node *parent = of_get_parent(node);
	of_node_put(node);
	return parent;
}

device_node *__of_get_next_child(const device_node *node, device_node *prev)
{
	if (!node)
		return nullptr;
	device_node *next = prev ? prev->sibling : node->child;
	of_node_put(prev);
	return of_node_get(next);
}

device_node *of_get_next_child(const device_node *node, device_node *prev)
{
	unsigned long flags;
	spin_lock_irqsave(&of_tree_lock, flags);
	device_node *next = __of_get_next_child(node, prev);
	spin_unlock_irqrestore(&of_tree_lock, flags);
	return next;
}

device_node *of_get_next_available_child(const device_node *node, device_node *prev)
{
	if (!node)
		return nullptr;
	unsigned long flags;
	spin_lock_irqsave(&of_tree_lock, flags);
	device_node *next = prev ? prev->sibling : node->child;
	for (; next; next = next->sibling)
		if (__of_device_is_available(next))
			break;
	of_node_put(prev);
	spin_unlock_irqrestore(&of_tree_lock, flags);
	return of_node_get(next);
}

device_node *of_get_child_by_name(const device_node *node, const char *name)
{
	device_node *child;
	for_each_child_of_node(node, child)
		if (of_node_name_eq(child, name))
			break;
	return child;
}

device_node *of_get_compatible_child(const device_node *parent, const char *compatible)
{
	device_node *child;
	for_each_child_of_node(parent, child)
		if (of_device_is_compatible(child, compatible))
			break;
	return child;
}

device_node *__of_find_all_nodes(device_node *prev)
{
	if (!prev)
		return of_root;
	if (prev->child)
		return prev->child;
	device_node *np = prev;
	while (np->parent && !np->sibling)
		np = np->parent;
	return np->sibling;
}

device_node *of_find_all_nodes(device_node *prev)
{
	unsigned long flags;
	spin_lock_irqsave(&of_tree_lock, flags);
	device_node *np = of_node_get(__of_find_all_nodes(prev));
	of_node_put(prev);
	spin_unlock_irqrestore(&of_tree_lock, flags);
	return np;
}

namespace {

// A string property whose value is NUL-terminated within its length.
const char *string_prop(const device_node *np, const char *name)
{
	int len;
	const char *s = (const char *)__of_get_property(np, name, &len);
	if (!s || len <= 0 || strnlen(s, (size_t)len) == (size_t)len)
		return nullptr;
	return s;
}

// The first node after `from` (from the root for none) that `pred` accepts,
// walking the whole tree in pre-order under the tree lock.
template <typename Pred>
device_node *find_node_after(device_node *from, Pred pred)
{
	unsigned long flags;
	spin_lock_irqsave(&of_tree_lock, flags);
	device_node *np;
	for_each_of_allnodes_from(from, np)
		if (pred(np))
			break;
	of_node_put(from);
	spin_unlock_irqrestore(&of_tree_lock, flags);
	return of_node_get(np);
}

} // namespace

device_node *of_find_node_by_name(device_node *from, const char *name)
{
	return find_node_after(from, [&](device_node *np) { return of_node_name_eq(np, name); });
}

device_node *of_find_node_by_type(device_node *from, const char *type)
{
	return find_node_after(from, [&](device_node *np) {
		const char *t = string_prop(np, "device_type");
		return t && !strcmp(t, type);
	});
}

device_node *of_find_compatible_node(device_node *from, const char *type, const char *compatible)
{
	return find_node_after(from, [&](device_node *np) {
		return __of_device_is_compatible(np, compatible, type, nullptr) != 0;
	});
}

device_node *of_find_node_with_property(device_node *from, const char *prop_name)
{
	return find_node_after(from, [&](device_node *np) {
		return __of_find_property(np, prop_name, nullptr) != nullptr;
	});
}

device_node *of_find_matching_node_and_match(device_node *from, const of_device_id *matches,
					     const of_device_id **match)
{
	if (match)
		*match = nullptr;
	return find_node_after(from, [&](device_node *np) {
		const of_device_id *m = __of_match_node(matches, np);
		if (m && match)
			*match = m;
		return m != nullptr;
	});
}

bool of_node_name_eq(const device_node *np, const char *name)
{
	if (!np)
		return false;
	const char *node_name = kbasename(np->full_name);
	size_t len = (size_t)(strchrnul(node_name, '@') - node_name);
	return strlen(name) == len && !strncmp(node_name, name, len);
}

bool of_node_name_prefix(const device_node *np, const char *prefix)
{
	if (!np)
		return false;
	const char *node_name = kbasename(np->full_name);
	size_t len = (size_t)(strchrnul(node_name, '@') - node_name);
	size_t plen = strlen(prefix);
	return plen <= len && !strncmp(node_name, prefix, plen);
}

// ---- paths ----

namespace {

device_node *__of_find_node_by_path(device_node *parent, const char *path)
{
	size_t len = strcspn(path, "/:");
	if (!len)
		return nullptr;
	for (device_node *child = parent->child; child; child = child->sibling) {
		const char *name = kbasename(child->full_name);
		if (!strncmp(path, name, len) && strlen(name) == len)
			return child;
	}
	return nullptr;
}

device_node *find_node_by_full_path(device_node *node, const char *path, const char *separator)
{
	while (node && *path == '/') {
		path++;
		node = __of_find_node_by_path(node, path);
		path = strchrnul(path, '/');
		if (separator && separator < path)
			break;
	}
	return node;
}

// Alias values are paths themselves; a tree whose aliases refer to each
// other in a loop must not recurse without end.
constexpr int MAX_ALIAS_DEPTH = 8;

device_node *find_node_opts_by_path(const char *path, const char **opts, int depth)
{
	device_node *np = nullptr;
	const char *separator = strchr(path, ':');

	if (opts)
		*opts = separator ? separator + 1 : nullptr;
	if (!strcmp(path, "/"))
		return of_node_get(of_root);

	if (*path != '/') {
		if (!of_aliases_node || depth >= MAX_ALIAS_DEPTH)
			return nullptr;
		const char *p = separator ? separator : strchrnul(path, '/');
		size_t len = (size_t)(p - path);
		for (property *pp = of_aliases_node->properties; pp; pp = pp->next) {
			if (strlen(pp->name) == len && !strncmp(pp->name, path, len)) {
				if (pp->length > 0 &&
				    strnlen((const char *)pp->value, (size_t)pp->length) < (size_t)pp->length)
					np = find_node_opts_by_path((const char *)pp->value, nullptr,
								    depth + 1);
				break;
			}
		}
		if (!np)
			return nullptr;
		path = p;
	}

	unsigned long flags;
	spin_lock_irqsave(&of_tree_lock, flags);
	if (!np)
		np = of_node_get(of_root);
	np = find_node_by_full_path(np, path, separator);
	spin_unlock_irqrestore(&of_tree_lock, flags);
	return np;
}

} // namespace

device_node *__of_find_node_by_full_path(device_node *node, const char *path)
{
	return find_node_by_full_path(node, path, strchr(path, ':'));
}

device_node *of_find_node_opts_by_path(const char *path, const char **opts)
{
	return find_node_opts_by_path(path, opts, 0);
}

// ---- matching ----

int __of_device_is_compatible(const device_node *device, const char *compat, const char *type,
			      const char *name)
{
	int score = 0;

	if (compat && compat[0]) {
		int len;
		const char *p = (const char *)__of_get_property(device, "compatible", &len);
		if (!p || len <= 0)
			return 0;
		size_t clen = strlen(compat);
		const char *end = p + len;
		for (int index = 0;; index++) {
			if (p >= end)
				return 0;
			size_t l = strnlen(p, (size_t)(end - p));
			if (l == (size_t)(end - p))
				return 0; // unterminated last string
			if (l == clen && !strncasecmp(p, compat, l)) {
				score = 0x3fffffff - 4 * index;
				break;
			}
			p += l + 1;
		}
	}
	if (type && type[0]) {
		const char *t = string_prop(device, "device_type");
		if (!t || strcmp(t, type))
			return 0;
		score += 2;
	}
	if (name && name[0]) {
		if (!of_node_name_eq(device, name))
			return 0;
		score++;
	}
	return score;
}

int of_device_is_compatible(const device_node *device, const char *compat)
{
	unsigned long flags;
	spin_lock_irqsave(&of_tree_lock, flags);
	int res = __of_device_is_compatible(device, compat, nullptr, nullptr);
	spin_unlock_irqrestore(&of_tree_lock, flags);
	return res;
}

int of_machine_is_compatible(const char *compat)
{
	device_node *root = of_find_node_by_path("/");
	int rc = root ? of_device_is_compatible(root, compat) : 0;
	of_node_put(root);
	return rc;
}

int of_device_compatible_match(const device_node *device, const char *const *compat)
{
	int best = 0;
	if (!compat)
		return 0;
	for (; *compat && **compat; compat++) {
		int score = of_device_is_compatible(device, *compat);
		if (score > best)
			best = score;
	}
	return best;
}

const of_device_id *__of_match_node(const of_device_id *matches, const device_node *node)
{
	if (!matches)
		return nullptr;
	const of_device_id *best = nullptr;
	int best_score = 0;
	for (; matches->name[0] || matches->type[0] || matches->compatible[0]; matches++) {
		int score = __of_device_is_compatible(node, matches->compatible, matches->type,
						      matches->name);
		if (score > best_score) {
			best = matches;
			best_score = score;
		}
	}
	return best;
}

const of_device_id *of_match_node(const of_device_id *matches, const device_node *node)
{
	unsigned long flags;
	spin_lock_irqsave(&of_tree_lock, flags);
	const of_device_id *m = __of_match_node(matches, node);
	spin_unlock_irqrestore(&of_tree_lock, flags);
	return m;
}

bool __of_device_is_available(const device_node *device)
{
	if (!device)
		return false;
	int len;
	const char *status = (const char *)__of_get_property(device, "status", &len);
	if (!status || !len)
		return true;
	if (len <= 0)
		return false;
	size_t l = strnlen(status, (size_t)len);
	if (l == (size_t)len)
		return false;
	return !strcmp(status, "okay") || !strcmp(status, "ok");
}

bool of_device_is_available(const device_node *device)
{
	unsigned long flags;
	spin_lock_irqsave(&of_tree_lock, flags);
	bool res = __of_device_is_available(device);
	spin_unlock_irqrestore(&of_tree_lock, flags);
	return res;
}

bool of_device_is_big_endian(const device_node *device)
{
	return of_property_read_bool(device, "big-endian");
}

int of_modalias_node(device_node *node, char *modalias, int len)
{
	int cplen;
	const char *compatible = (const char *)of_get_property(node, "compatible", &cplen);
	if (!compatible || cplen <= 0 || strnlen(compatible, (size_t)cplen) == (size_t)cplen)
		return -ENODEV;
	const char *p = strchr(compatible, ',');
	strscpy(modalias, p ? p + 1 : compatible, (size_t)len);
	return 0;
}

// ---- cells ----

int of_bus_n_addr_cells(device_node *np)
{
	u32 cells;
	for (; np; np = np->parent)
		if (!of_property_read_u32(np, "#address-cells", &cells))
			return (int)cells;
	return 1;
}

int of_n_addr_cells(device_node *np)
{
	if (np && np->parent)
		np = np->parent;
	return of_bus_n_addr_cells(np);
}

int of_bus_n_size_cells(device_node *np)
{
	u32 cells;
	for (; np; np = np->parent)
		if (!of_property_read_u32(np, "#size-cells", &cells))
			return (int)cells;
	return 1;
}

int of_n_size_cells(device_node *np)
{
	if (np && np->parent)
		np = np->parent;
	return of_bus_n_size_cells(np);
}

// ---- phandles ----

void of_phandle_cache_reset()
{
	unsigned long flags;
	spin_lock_irqsave(&of_tree_lock, flags);
	for (auto &slot : of_phandle_cache)
		slot = nullptr;
	spin_unlock_irqrestore(&of_tree_lock, flags);
}

void __of_phandle_cache_inv_entry(phandle handle)
{
	if (!handle)
		return;
	u32 idx = of_phandle_cache_hash(handle);
	device_node *np = of_phandle_cache[idx];
	if (np && np->phandle == handle)
		of_phandle_cache[idx] = nullptr;
}

device_node *__of_find_node_by_phandle(phandle handle)
{
	u32 idx = of_phandle_cache_hash(handle);
	device_node *np = of_phandle_cache[idx];
	if (np && np->phandle == handle)
		return np;
	for_each_of_allnodes(np) {
		if (np->phandle == handle && !of_node_check_flag(np, OF_DETACHED)) {
			of_phandle_cache[idx] = np;
			return np;
		}
	}
	return nullptr;
}

device_node *of_find_node_by_phandle(phandle handle)
{
	if (!handle)
		return nullptr;
	unsigned long flags;
	spin_lock_irqsave(&of_tree_lock, flags);
	device_node *np = of_node_get(__of_find_node_by_phandle(handle));
	spin_unlock_irqrestore(&of_tree_lock, flags);
	return np;
}

int of_phandle_iterator_init(of_phandle_iterator *it, const device_node *np,
			     const char *list_name, const char *cells_name, int cell_count)
{
	memset(it, 0, sizeof(*it));
	if (!cells_name && cell_count < 0)
		return -EINVAL;
	int size;
	const __be32 *list = (const __be32 *)of_get_property(np, list_name, &size);
	if (!list || size <= 0)
		return -ENOENT;
	it->cells_name = cells_name;
	it->cell_count = cell_count;
	it->parent = np;
	it->list_end = list + size / 4;
	it->phandle_end = list;
	it->cur = list;
	return 0;
}

int of_phandle_iterator_next(of_phandle_iterator *it)
{
	u32 count = 0;

	if (it->node) {
		of_node_put(it->node);
		it->node = nullptr;
	}
	if (!it->cur || it->phandle_end >= it->list_end)
		return -ENOENT;

	it->cur = it->phandle_end;
	it->phandle = be32_to_cpup(it->cur++);
	if (it->phandle) {
		it->node = of_find_node_by_phandle(it->phandle);
		if (it->cells_name) {
			if (!it->node) {
				pr_err("%s: could not find phandle %d\n", of_path(it->parent).str(),
				       (int)it->phandle);
				goto err;
			}
			if (of_property_read_u32(it->node, it->cells_name, &count)) {
				if (it->cell_count >= 0) {
					count = (u32)it->cell_count;
				} else {
					pr_err("%s: could not get %s for %s\n",
					       of_path(it->parent).str(), it->cells_name,
					       of_path(it->node).str());
					goto err;
				}
			}
		} else {
			count = (u32)it->cell_count;
		}
		// Compared as a count: the cell count comes from the tree.
		ptrdiff_t left = it->list_end - it->cur;
		if (count > (u64)left) {
			if (it->cells_name)
				pr_err("%s: %s = %d found %td\n", of_path(it->parent).str(),
				       it->cells_name, (int)count, left);
			else
				pr_err("%s: phandle %s needs %d, found %td\n",
				       of_path(it->parent).str(),
				       it->node ? it->node->full_name : OF_NODE_NOT_FOUND, (int)count,
				       left);
			goto err;
		}
	}
	it->phandle_end = it->cur + count;
	it->cur_count = count;
	return 0;

err:
	if (it->node) {
		of_node_put(it->node);
		it->node = nullptr;
	}
	return -EINVAL;
}

int of_phandle_iterator_args(of_phandle_iterator *it, u32 *args, int size)
{
	int count = (int)it->cur_count;
	if (WARN_ON(size < count))
		count = size;
	for (int i = 0; i < count; i++)
		args[i] = be32_to_cpup(it->cur++);
	return count;
}

int __of_parse_phandle_with_args(const device_node *np, const char *list_name,
				 const char *cells_name, int cell_count, int index,
				 of_phandle_args *out_args)
{
	of_phandle_iterator it;
	int rc, cur_index = 0;

	if (index < 0)
		return -EINVAL;
	of_for_each_phandle(&it, rc, np, list_name, cells_name, cell_count) {
		if (cur_index == index) {
			if (!it.phandle)
				return -ENOENT;
			if (out_args) {
				int c = of_phandle_iterator_args(&it, out_args->args, MAX_PHANDLE_ARGS);
				out_args->np = it.node;
				out_args->args_count = c;
			} else {
				of_node_put(it.node);
			}
			return 0;
		}
		cur_index++;
	}
	// Past the end of the list, or an iterator error.
	return rc;
}

device_node *of_parse_phandle(const device_node *np, const char *phandle_name, int index)
{
	of_phandle_args args;
	if (index < 0)
		return nullptr;
	if (__of_parse_phandle_with_args(np, phandle_name, nullptr, 0, index, &args))
		return nullptr;
	return args.np;
}

int of_parse_phandle_with_args(const device_node *np, const char *list_name,
			       const char *cells_name, int index, of_phandle_args *out_args)
{
	if (index < 0)
		return -EINVAL;
	return __of_parse_phandle_with_args(np, list_name, cells_name, cells_name ? -1 : 0, index,
					    out_args);
}

int of_parse_phandle_with_fixed_args(const device_node *np, const char *list_name,
				     int cell_count, int index, of_phandle_args *out_args)
{
	if (index < 0)
		return -EINVAL;
	return __of_parse_phandle_with_args(np, list_name, nullptr, cell_count, index, out_args);
}

int of_count_phandle_with_args(const device_node *np, const char *list_name,
			       const char *cells_name)
{
	int size;
	if (!of_get_property(np, list_name, &size) || size <= 0)
		return -ENOENT;
	if (!cells_name)
		return size / 4;

	of_phandle_iterator it;
	int rc = of_phandle_iterator_init(&it, np, list_name, cells_name, -1);
	if (rc)
		return rc;
	int cur_index = 0;
	while ((rc = of_phandle_iterator_next(&it)) == 0)
		cur_index++;
	if (rc != -ENOENT)
		return rc;
	return cur_index;
}

void of_print_phandle_args(const char *msg, const of_phandle_args *args)
{
	printk("%s %s", msg, of_path(args->np).str());
	for (int i = 0; i < args->args_count; i++) {
		const char delim = i ? ',' : ':';
		pr_cont("%c%08x", delim, args->args[i]);
	}
	pr_cont("\n");
}

// ---- aliases ----

void of_alias_reset()
{
	INIT_LIST_HEAD(&of_alias_list);
	of_aliases_node = nullptr;
	of_chosen_node = nullptr;
	of_stdout_node = nullptr;
	of_stdout_opts = nullptr;
}

void of_alias_scan(void *(*dt_alloc)(u64 size, u64 align))
{
	of_aliases_node = of_find_node_by_path("/aliases");
	of_chosen_node = of_find_node_by_path("/chosen");
	if (!of_chosen_node)
		of_chosen_node = of_find_node_by_path("/chosen@0");

	if (of_chosen_node) {
		const char *name = string_prop(of_chosen_node, "stdout-path");
		if (!name)
			name = string_prop(of_chosen_node, "zorka,stdout-path");
		if (name)
			of_stdout_node = of_find_node_opts_by_path(name, &of_stdout_opts);
	}

	if (!of_aliases_node)
		return;

	for (property *pp = of_aliases_node->properties; pp; pp = pp->next) {
		const char *start = pp->name;
		if (!strcmp(pp->name, "name") || !strcmp(pp->name, "phandle") ||
		    !strcmp(pp->name, "zorka,phandle"))
			continue;
		if (pp->length <= 0 ||
		    strnlen((const char *)pp->value, (size_t)pp->length) == (size_t)pp->length)
			continue;
		device_node *np = of_find_node_by_path((const char *)pp->value);
		if (!np)
			continue;

		const char *end = start + strlen(start);
		while (end > start && isdigit(*(end - 1)))
			end--;
		size_t len = (size_t)(end - start);
		int id;
		if (kstrtoint(end, 10, &id) < 0)
			continue;

		auto *ap = (alias_prop *)dt_alloc(sizeof(alias_prop) + len + 1, 8);
		if (!ap)
			continue;
		memset(ap, 0, sizeof(alias_prop) + len + 1);
		ap->alias = start;
		ap->np = np;
		ap->id = id;
		memcpy(ap->stem, start, len);
		ap->stem[len] = '\0';
		list_add_tail(&ap->link, &of_alias_list);
	}
}

int of_alias_get_id(device_node *np, const char *stem)
{
	mutex_guard m(&of_tree_mutex);
	alias_prop *app;
	list_for_each_entry(app, &of_alias_list, link) {
		if (!strcmp(app->stem, stem) && app->np == np)
			return app->id;
	}
	return -ENODEV;
}

int of_alias_get_highest_id(const char *stem)
{
	mutex_guard m(&of_tree_mutex);
	int id = -ENODEV;
	alias_prop *app;
	list_for_each_entry(app, &of_alias_list, link) {
		if (!strcmp(app->stem, stem) && app->id > id)
			id = app->id;
	}
	return id;
}

int of_alias_get_alias_list(const of_device_id *matches, const char *stem, unsigned long *bitmap,
			    unsigned int nbits)
{
	constexpr unsigned BITS = 8 * sizeof(long);
	int ret = 0;

	memset(bitmap, 0, (nbits + BITS - 1) / BITS * sizeof(long));
	mutex_guard m(&of_tree_mutex);
	alias_prop *app;
	list_for_each_entry(app, &of_alias_list, link) {
		if (strcmp(app->stem, stem))
			continue;
		if (!of_match_node(matches, app->np))
			continue;
		if ((unsigned)app->id >= nbits) {
			pr_warn("%s: ID %d >= than bitmap field %d\n", "of_alias_get_alias_list",
				app->id, (int)nbits);
			ret = -EOVERFLOW;
			continue;
		}
		bitmap[(unsigned)app->id / BITS] |= 1UL << ((unsigned)app->id % BITS);
	}
	return ret;
}

} // namespace zorka
