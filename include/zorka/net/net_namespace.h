// Network namespaces.
//
// First form until the network stack: the initial namespace, and pernet
// operations run for every namespace that is set up and torn down.
#pragma once

#include <zorka/list.h>

namespace zorka {

struct uevent_sock;

struct user_namespace {
	int level;
};
extern user_namespace init_user_ns;

struct net {
	list_head list;
	user_namespace *user_ns;
	uevent_sock *uevent_sock;
};
extern net init_net;

struct pernet_operations {
	list_head list;
	int (*init)(net *net);
	void (*exit)(net *net);
};

[[nodiscard]] int register_pernet_subsys(pernet_operations *ops);
void unregister_pernet_subsys(pernet_operations *ops);

// Runs every registered init for a new namespace (the least of creating
// one), or every exit for a namespace going away.
[[nodiscard]] int setup_net(net *net, user_namespace *user_ns);
void cleanup_net(net *net);

} // namespace zorka
