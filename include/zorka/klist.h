// Iterable reference-counted lists.
//
// A walker holds a reference on the node it stands on, so a node deleted
// under it stays linked (marked dead) until the walker moves on; the last
// reference unlinks it.
#pragma once

#include <zorka/kref.h>
#include <zorka/list.h>
#include <zorka/spinlock.h>

namespace zorka {

struct klist_node;

struct klist {
	spinlock_t k_lock;
	list_head k_list ZORKA_GUARDED_BY(k_lock);
	void (*get)(klist_node *n);
	void (*put)(klist_node *n);
} __attribute__((aligned(sizeof(void *))));

#define KLIST_INIT(_name, _get, _put) \
	{ {0}, LIST_HEAD_INIT(_name.k_list), _get, _put }
#define DEFINE_KLIST(_name, _get, _put) ::zorka::klist _name = KLIST_INIT(_name, _get, _put)

struct klist_node {
	// The owning list, with KLIST_NODE_DEAD in bit 0; NULL once unlinked.
	void *n_klist;
	list_head n_node;
	kref n_ref;
};

constexpr unsigned long KLIST_NODE_DEAD = 1;

void klist_init(klist *k, void (*get)(klist_node *), void (*put)(klist_node *));
void klist_add_head(klist_node *n, klist *k);
void klist_add_tail(klist_node *n, klist *k);
void klist_add_behind(klist_node *n, klist_node *pos);
void klist_add_before(klist_node *n, klist_node *pos);
void klist_del(klist_node *n);
// klist_del, then waits until no walker holds the node.
void klist_remove(klist_node *n);
[[nodiscard]] int klist_node_attached(klist_node *n);

struct klist_iter {
	klist *i_klist;
	klist_node *i_cur;
};

void klist_iter_init(klist *k, klist_iter *i);
void klist_iter_init_node(klist *k, klist_iter *i, klist_node *n);
void klist_iter_exit(klist_iter *i);
klist_node *klist_next(klist_iter *i);
klist_node *klist_prev(klist_iter *i);

} // namespace zorka
