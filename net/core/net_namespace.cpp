// Network namespaces, first form (see include/zorka/net/net_namespace.h).
#include <zorka/mutex.h>
#include <zorka/net/net_namespace.h>

namespace zorka {

constinit user_namespace init_user_ns = {0};
constinit net init_net = {LIST_HEAD_INIT(init_net.list), &init_user_ns, nullptr};

namespace {

constinit DEFINE_MUTEX(pernet_ops_mutex);
constinit LIST_HEAD(pernet_list);
// Namespaces set up so far, besides the initial one.
constinit LIST_HEAD(net_namespace_list);

int ops_init(pernet_operations *ops, net *n)
{
	return ops->init ? ops->init(n) : 0;
}

} // namespace

int register_pernet_subsys(pernet_operations *ops)
{
	mutex_guard g(&pernet_ops_mutex);
	int err = ops_init(ops, &init_net);
	if (err)
		return err;
	net *n;
	list_for_each_entry(n, &net_namespace_list, list) {
		err = ops_init(ops, n);
		if (err) {
			// Undo the namespaces already done, the initial one last.
			net *m;
			list_for_each_entry(m, &net_namespace_list, list) {
				if (m == n)
					break;
				if (ops->exit)
					ops->exit(m);
			}
			if (ops->exit)
				ops->exit(&init_net);
			return err;
		}
	}
	list_add_tail(&ops->list, &pernet_list);
	return 0;
}

void unregister_pernet_subsys(pernet_operations *ops)
{
	mutex_guard g(&pernet_ops_mutex);
	list_del(&ops->list);
	if (!ops->exit)
		return;
	net *n;
	list_for_each_entry(n, &net_namespace_list, list)
		ops->exit(n);
	ops->exit(&init_net);
}

int setup_net(net *n, user_namespace *user_ns)
{
	n->user_ns = user_ns;
	n->uevent_sock = nullptr;
	mutex_guard g(&pernet_ops_mutex);
	pernet_operations *ops;
	list_for_each_entry(ops, &pernet_list, list) {
		int err = ops_init(ops, n);
		if (err) {
			for (list_head *pos = ops->list.prev; pos != &pernet_list; pos = pos->prev) {
				pernet_operations *done = list_entry(pos, pernet_operations, list);
				if (done->exit)
					done->exit(n);
			}
			return err;
		}
	}
	list_add_tail(&n->list, &net_namespace_list);
	return 0;
}

void cleanup_net(net *n)
{
	mutex_guard g(&pernet_ops_mutex);
	list_del(&n->list);
	pernet_operations *ops;
	list_for_each_entry_reverse(ops, &pernet_list, list)
		if (ops->exit)
			ops->exit(n);
}

} // namespace zorka
