// The text search framework: algorithm registry, preparation, and the
// linear block supplier.
#include <zorka/err.h>
#include <zorka/errno.h>
#include <zorka/kmod.h>
#include <zorka/rculist.h>
#include <zorka/rcupdate.h>
#include <zorka/slab.h>
#include <zorka/spinlock.h>
#include <zorka/string.h>
#include <zorka/textsearch.h>

namespace zorka {

namespace {

constinit LIST_HEAD(ts_ops_list);
constinit DEFINE_SPINLOCK(ts_mod_lock);

// The algorithm by name, with a reference on its module.
ts_ops *lookup_ts_algo(const char *name)
{
	ts_ops *o;

	rcu_read_lock();
	list_for_each_entry_rcu(o, &ts_ops_list, list) {
		if (!strcmp(name, o->name)) {
			if (!try_module_get(o->owner))
				o = nullptr;
			rcu_read_unlock();
			return o;
		}
	}
	rcu_read_unlock();
	return nullptr;
}

unsigned int get_linear_data(unsigned int consumed, const u8 **dst, ts_config *conf,
			     ts_state *state)
{
	auto *st = (ts_linear_state *)state->cb;

	if (likely(consumed < st->len)) {
		*dst = (const u8 *)st->data + consumed;
		return st->len - consumed;
	}
	return 0;
}

} // namespace

int textsearch_register(ts_ops *ops)
{
	int err = -EEXIST;
	ts_ops *o;

	if (!ops->name || !ops->find || !ops->init || !ops->get_pattern || !ops->get_pattern_len)
		return -EINVAL;

	spin_lock(&ts_mod_lock);
	list_for_each_entry(o, &ts_ops_list, list) {
		if (!strcmp(ops->name, o->name))
			goto errout;
	}
	list_add_tail_rcu(&ops->list, &ts_ops_list);
	err = 0;
errout:
	spin_unlock(&ts_mod_lock);
	return err;
}

int textsearch_unregister(ts_ops *ops)
{
	int err = 0;
	ts_ops *o;

	spin_lock(&ts_mod_lock);
	list_for_each_entry(o, &ts_ops_list, list) {
		if (o == ops) {
			list_del_rcu(&o->list);
			goto out;
		}
	}
	err = -ENOENT;
out:
	spin_unlock(&ts_mod_lock);
	return err;
}

ts_config *alloc_ts_config(size_t payload, gfp_t gfp)
{
	auto *conf = (ts_config *)kzalloc(sizeof(ts_config) + payload, gfp);
	if (!conf)
		return ERR_PTR<ts_config>(-ENOMEM);
	return conf;
}

ts_config *textsearch_prepare(const char *algo, const void *pattern, unsigned int len, gfp_t gfp,
			      int flags)
{
	int err = -ENOENT;
	ts_config *conf;
	ts_ops *ops;

	if (len == 0)
		return ERR_PTR<ts_config>(-EINVAL);

	ops = lookup_ts_algo(algo);
	if (!ops && (flags & TS_AUTOLOAD)) {
		(void)request_module("ts_%s", algo);
		ops = lookup_ts_algo(algo);
	}
	if (!ops)
		goto errout;

	conf = ops->init(pattern, len, gfp, flags);
	if (IS_ERR(conf)) {
		err = (int)PTR_ERR(conf);
		goto errout;
	}
	conf->ops = ops;
	return conf;

errout:
	if (ops)
		module_put(ops->owner);
	return ERR_PTR<ts_config>(err);
}

void textsearch_destroy(ts_config *conf)
{
	if (conf->ops) {
		if (conf->ops->destroy)
			conf->ops->destroy(conf);
		module_put(conf->ops->owner);
	}
	kfree(conf);
}

unsigned int textsearch_find_continuous(ts_config *conf, ts_state *state, const void *data,
					unsigned int len)
{
	auto *st = (ts_linear_state *)state->cb;

	conf->get_next_block = get_linear_data;
	st->data = data;
	st->len = len;
	return textsearch_find(conf, state);
}

} // namespace zorka
