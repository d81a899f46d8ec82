// Device-managed resources: records hung on a device and released, newest
// first, when its driver detaches or the device goes away.
#include <zorka/bug.h>
#include <zorka/device.h>
#include <zorka/errno.h>
#include <zorka/slab.h>
#include <zorka/sprintf.h>
#include <zorka/string.h>

namespace zorka {

namespace {

constexpr size_t DEVRES_DATA_OFFSET = 128;
static_assert(sizeof(devres_node) <= DEVRES_DATA_OFFSET);

devres_node *to_node(void *res) { return (devres_node *)((char *)res - DEVRES_DATA_OFFSET); }
void *node_data(devres_node *node) { return (char *)node + DEVRES_DATA_OFFSET; }

// The newest record with this release function that `match` accepts.
devres_node *find_dr(device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	devres_node *node;

	list_for_each_entry_reverse(node, &dev->devres_head, entry) {
		if (node->release != release)
			continue;
		if (match && !match(dev, node_data(node), match_data))
			continue;
		return node;
	}
	return nullptr;
}

} // namespace

void *__devres_alloc_node(dr_release_t release, size_t size, gfp_t gfp, int, const char *name)
{
	if (size > SIZE_MAX - DEVRES_DATA_OFFSET)
		return nullptr;
	auto *node = (devres_node *)kzalloc(DEVRES_DATA_OFFSET + size, gfp);
	if (!node)
		return nullptr;
	INIT_LIST_HEAD(&node->entry);
	node->release = release;
	node->name = name;
	node->size = size;
	return node_data(node);
}

void devres_free(void *res)
{
	if (!res)
		return;
	devres_node *node = to_node(res);
	BUG_ON(!list_empty(&node->entry));
	kfree(node);
}

void devres_add(device *dev, void *res)
{
	devres_node *node = to_node(res);
	unsigned long flags;

	spin_lock_irqsave(&dev->devres_lock, flags);
	list_add_tail(&node->entry, &dev->devres_head);
	spin_unlock_irqrestore(&dev->devres_lock, flags);
}

void *devres_find(device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	unsigned long flags;

	spin_lock_irqsave(&dev->devres_lock, flags);
	devres_node *node = find_dr(dev, release, match, match_data);
	spin_unlock_irqrestore(&dev->devres_lock, flags);
	return node ? node_data(node) : nullptr;
}

void *devres_get(device *dev, void *new_res, dr_match_t match, void *match_data)
{
	devres_node *new_node = to_node(new_res);
	unsigned long flags;

	spin_lock_irqsave(&dev->devres_lock, flags);
	devres_node *node = find_dr(dev, new_node->release, match, match_data);
	if (!node) {
		list_add_tail(&new_node->entry, &dev->devres_head);
		node = new_node;
		new_node = nullptr;
	}
	spin_unlock_irqrestore(&dev->devres_lock, flags);
	if (new_node)
		devres_free(new_res);
	return node_data(node);
}

void *devres_remove(device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	unsigned long flags;

	spin_lock_irqsave(&dev->devres_lock, flags);
	devres_node *node = find_dr(dev, release, match, match_data);
	if (node)
		list_del_init(&node->entry);
	spin_unlock_irqrestore(&dev->devres_lock, flags);
	return node ? node_data(node) : nullptr;
}

int devres_destroy(device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	void *res = devres_remove(dev, release, match, match_data);
	if (!res)
		return -ENOENT;
	devres_free(res);
	return 0;
}

int devres_release(device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	void *res = devres_remove(dev, release, match, match_data);
	if (!res)
		return -ENOENT;
	release(dev, res);
	devres_free(res);
	return 0;
}

int devres_release_all(device *dev)
{
	list_head todo;
	unsigned long flags;
	int n = 0;

	// Take the whole list first: releases run unlocked and may sleep.
	INIT_LIST_HEAD(&todo);
	spin_lock_irqsave(&dev->devres_lock, flags);
	list_splice_init(&dev->devres_head, &todo);
	spin_unlock_irqrestore(&dev->devres_lock, flags);

	while (!list_empty(&todo)) {
		devres_node *node = list_last_entry(&todo, devres_node, entry);
		list_del_init(&node->entry);
		node->release(dev, node_data(node));
		kfree(node);
		n++;
	}
	return n;
}

namespace {

struct action_devres {
	void *data;
	void (*action)(void *);
};

void devm_action_release(device *, void *res)
{
	auto *dr = (action_devres *)res;
	dr->action(dr->data);
}

void devm_kmalloc_release(device *, void *) {}

} // namespace

int devm_add_action(device *dev, void (*action)(void *), void *data)
{
	auto *dr = (action_devres *)devres_alloc(devm_action_release, sizeof(action_devres),
						 GFP_KERNEL);
	if (!dr)
		return -ENOMEM;
	dr->data = data;
	dr->action = action;
	devres_add(dev, dr);
	return 0;
}

void *devm_kmalloc(device *dev, size_t size, gfp_t gfp)
{
	// The data itself is the resource: freeing the record frees it.
	void *p = __devres_alloc_node(devm_kmalloc_release, size, gfp, -1, "devm_kzalloc_release");
	if (!p)
		return nullptr;
	devres_add(dev, p);
	return p;
}

char *devm_kstrdup(device *dev, const char *s, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t n = strlen(s) + 1;
	auto *p = (char *)devm_kmalloc(dev, n, gfp);
	if (p)
		memcpy(p, s, n);
	return p;
}

char *devm_kasprintf(device *dev, gfp_t gfp, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	char *s = kvasprintf(gfp, fmt, args);
	va_end(args);
	if (!s)
		return nullptr;
	char *p = devm_kstrdup(dev, s, gfp);
	kfree(s);
	return p;
}

} // namespace zorka
