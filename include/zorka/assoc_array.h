// Associative arrays: arbitrarily long index keys mapped to objects in a
// 16-way radix tree with shortcuts over long shared key runs. Readers walk
// it under RCU without locks; one writer at a time prepares each change as
// an edit (all blocks allocated, all stores recorded), then applies it, so
// a change fails cleanly before touching the tree or is made whole.
// Replaced blocks are freed after a grace period.
#pragma once

#include <zorka/types.h>

namespace zorka {

// A tagged pointer: bit 0 clear, a leaf (the user's object, at least 2-byte
// aligned); bit 0 set, metadata: a node (+1) or, with bit 1, a shortcut (+3).
struct assoc_array_ptr;

struct assoc_array {
	assoc_array_ptr *root;
	unsigned long nr_leaves_on_tree;
};

constexpr int ASSOC_ARRAY_FAN_OUT = 16;
constexpr int ASSOC_ARRAY_FAN_MASK = ASSOC_ARRAY_FAN_OUT - 1;
constexpr int ASSOC_ARRAY_LEVEL_STEP = 4;
constexpr int ASSOC_ARRAY_LEVEL_STEP_MASK = ASSOC_ARRAY_LEVEL_STEP - 1;
constexpr int ASSOC_ARRAY_KEY_CHUNK_SIZE = 64;
constexpr int ASSOC_ARRAY_KEY_CHUNK_SHIFT = 6;
constexpr int ASSOC_ARRAY_KEY_CHUNK_MASK = ASSOC_ARRAY_KEY_CHUNK_SIZE - 1;

struct assoc_array_node {
	assoc_array_ptr *back_pointer;
	u8 parent_slot;
	assoc_array_ptr *slots[ASSOC_ARRAY_FAN_OUT];
	unsigned long nr_leaves_on_branch;
};

struct assoc_array_shortcut {
	assoc_array_ptr *back_pointer;
	int parent_slot;
	int skip_to_level;
	assoc_array_ptr *next_node;
	unsigned long index_key[];
};

struct assoc_array_ops {
	// The 64-bit chunk of the key holding bit `level`.
	unsigned long (*get_key_chunk)(const void *index_key, int level);
	unsigned long (*get_object_key_chunk)(const void *object, int level);
	bool (*compare_object)(const void *object, const void *index_key);
	// The first bit at which the object's key and the index key differ.
	int (*diff_objects)(const void *object, const void *index_key);
	void (*free_object)(void *object);
};

struct assoc_array_edit;

inline void assoc_array_init(assoc_array *array)
{
	array->root = nullptr;
	array->nr_leaves_on_tree = 0;
}

// Readers (under RCU) and the writer.
void *assoc_array_find(const assoc_array *array, const assoc_array_ops *ops, const void *index_key);
int assoc_array_iterate(const assoc_array *array, int (*iterator)(const void *object, void *iterator_data),
			void *iterator_data);

// The writer: prepare, then apply or cancel.
[[nodiscard]] assoc_array_edit *assoc_array_insert(assoc_array *array, const assoc_array_ops *ops,
						    const void *index_key, void *object);
void assoc_array_insert_set_object(assoc_array_edit *edit, void *object);
[[nodiscard]] assoc_array_edit *assoc_array_delete(assoc_array *array, const assoc_array_ops *ops,
						    const void *index_key);
[[nodiscard]] assoc_array_edit *assoc_array_clear(assoc_array *array, const assoc_array_ops *ops);
void assoc_array_apply_edit(assoc_array_edit *edit);
void assoc_array_cancel_edit(assoc_array_edit *edit);
[[nodiscard]] int assoc_array_gc(assoc_array *array, const assoc_array_ops *ops,
				 bool (*iterator)(void *object, void *iterator_data), void *iterator_data);
void assoc_array_destroy(assoc_array *array, const assoc_array_ops *ops);

// Tagged-pointer helpers (also for checkers that walk the tree).
inline bool assoc_array_ptr_is_meta(const assoc_array_ptr *x) { return (unsigned long)x & 1; }
inline bool assoc_array_ptr_is_leaf(const assoc_array_ptr *x) { return !assoc_array_ptr_is_meta(x); }
inline bool assoc_array_ptr_is_shortcut(const assoc_array_ptr *x) { return (unsigned long)x & 2; }
inline bool assoc_array_ptr_is_node(const assoc_array_ptr *x) { return !assoc_array_ptr_is_shortcut(x); }
inline void *assoc_array_ptr_to_leaf(const assoc_array_ptr *x) { return (void *)x; }
inline assoc_array_node *assoc_array_ptr_to_node(const assoc_array_ptr *x)
{
	return (assoc_array_node *)((unsigned long)x - 1);
}
inline assoc_array_shortcut *assoc_array_ptr_to_shortcut(const assoc_array_ptr *x)
{
	return (assoc_array_shortcut *)((unsigned long)x - 3);
}
inline assoc_array_ptr *assoc_array_leaf_to_ptr(const void *p) { return (assoc_array_ptr *)p; }
inline assoc_array_ptr *assoc_array_node_to_ptr(const assoc_array_node *p)
{
	return (assoc_array_ptr *)((unsigned long)p + 1);
}
inline assoc_array_ptr *assoc_array_shortcut_to_ptr(const assoc_array_shortcut *p)
{
	return (assoc_array_ptr *)((unsigned long)p + 3);
}

} // namespace zorka
