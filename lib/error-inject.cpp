// The error-injection list: marked functions of the image and of loaded
// modules, with the error each may return.
#include <zorka/error-injection.h>
#include <zorka/init.h>
#include <zorka/kallsyms.h>
#include <zorka/module.h>
#include <zorka/mutex.h>
#include <zorka/printk.h>
#include <zorka/seq_file.h>
#include <zorka/slab.h>

namespace zorka {

namespace {

constinit DEFINE_MUTEX(ei_mutex);
list_head error_injection_list = LIST_HEAD_INIT(error_injection_list);

const char *error_type_string(int etype)
{
	switch (etype) {
	case EI_ETYPE_NULL:
		return "NULL";
	case EI_ETYPE_ERRNO:
		return "ERRNO";
	case EI_ETYPE_ERRNO_NULL:
		return "ERRNO_NULL";
	case EI_ETYPE_TRUE:
		return "TRUE";
	default:
		return "(unknown)";
	}
}

} // namespace

bool within_error_injection_list(unsigned long addr)
{
	ei_entry *ent;
	bool ret = false;

	mutex_lock(&ei_mutex);
	list_for_each_entry(ent, &error_injection_list, list) {
		if (addr >= ent->start_addr && addr < ent->end_addr) {
			ret = true;
			break;
		}
	}
	mutex_unlock(&ei_mutex);
	return ret;
}

int get_injectable_error_type(unsigned long addr)
{
	ei_entry *ent;
	int ei_type = EI_ETYPE_NONE;

	mutex_lock(&ei_mutex);
	list_for_each_entry(ent, &error_injection_list, list) {
		if (addr >= ent->start_addr && addr < ent->end_addr) {
			ei_type = ent->etype;
			break;
		}
	}
	mutex_unlock(&ei_mutex);
	return ei_type;
}

void populate_error_injection_list(const error_injection_entry *start,
				   const error_injection_entry *end, void *priv)
{
	unsigned long size, offset;

	mutex_lock(&ei_mutex);
	for (const error_injection_entry *iter = start; iter < end; iter++) {
		unsigned long entry = iter->addr;
		if (!kernel_text_address(entry) || !kallsyms_lookup_size_offset(entry, &size, &offset)) {
			printk(KERN_ERR "Failed to find error inject entry at %p\n", (void *)entry);
			continue;
		}
		auto *ent = (ei_entry *)kmalloc(sizeof(ei_entry), GFP_KERNEL);
		if (!ent)
			break;
		ent->start_addr = entry;
		ent->end_addr = entry + size;
		ent->etype = iter->etype;
		ent->priv = priv;
		INIT_LIST_HEAD(&ent->list);
		list_add_tail(&ent->list, &error_injection_list);
	}
	mutex_unlock(&ei_mutex);
}

int ei_module_callback(unsigned long val, module *mod)
{
	if (!mod->num_ei_funcs)
		return 0;
	if (val == MODULE_STATE_COMING) {
		populate_error_injection_list(mod->ei_funcs, mod->ei_funcs + mod->num_ei_funcs, mod);
	} else if (val == MODULE_STATE_GOING) {
		ei_entry *ent, *n;
		mutex_lock(&ei_mutex);
		list_for_each_entry_safe(ent, n, &error_injection_list, list) {
			if (ent->priv == mod) {
				list_del_init(&ent->list);
				kfree(ent);
			}
		}
		mutex_unlock(&ei_mutex);
	}
	return 0;
}

void error_injection_list_show(seq_file *m)
{
	ei_entry *ent;

	mutex_lock(&ei_mutex);
	list_for_each_entry(ent, &error_injection_list, list)
		seq_printf(m, "%ps\t%s\n", (void *)ent->start_addr, error_type_string(ent->etype));
	mutex_unlock(&ei_mutex);
}

#ifndef ZORKA_HOST
extern "C" const error_injection_entry __start_error_injection_whitelist[];
extern "C" const error_injection_entry __stop_error_injection_whitelist[];

// The image's marked functions. No module loader or debugfs exists yet:
// ei_module_callback and error_injection_list_show wait for them.
asmlinkage __init int init_error_injection()
{
	populate_error_injection_list(__start_error_injection_whitelist,
				      __stop_error_injection_whitelist, nullptr);
	return 0;
}
late_initcall(init_error_injection);
#endif

} // namespace zorka
