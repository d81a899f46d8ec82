// The boot configuration tree: a text of dotted keys and values that the
// boot loader appends to the initial RAM disk, parsed into a node array.
#pragma once

#include <zorka/compiler.h>
#include <zorka/types.h>

namespace zorka {

// The block at the end of the initial RAM disk: text, u32 size, u32
// checksum (both little-endian), the magic, then 0 to 3 bytes of padding.
inline constexpr char BOOTCONFIG_MAGIC[] = "#BOOTCONFIG\n";
constexpr size_t BOOTCONFIG_MAGIC_LEN = 12;
static_assert(sizeof(BOOTCONFIG_MAGIC) - 1 == BOOTCONFIG_MAGIC_LEN);
constexpr size_t BOOTCONFIG_HEADER_LEN = 8; // size and checksum
constexpr size_t BOOTCONFIG_MAX_PADDING = 3;

constexpr u16 XBC_NODE_MAX = 1024;     // nodes; also the parent index of a top-level key
constexpr u16 XBC_VALUE = 0x8000;      // `data` flag of a value node
constexpr u16 XBC_KEY = 0;
constexpr u32 XBC_DATA_MAX = 32767;    // the text is shorter than this
constexpr size_t XBC_KEYLEN_MAX = 256; // a full key, with the dots and the NUL
constexpr int XBC_DEPTH_MAX = 16;      // words in a key; brace_stack entries

struct xbc_node {
	u16 next;   // next sibling, 0 for none
	u16 child;  // first child, 0 for none
	u16 parent; // XBC_NODE_MAX for a top-level key
	u16 data;   // XBC_VALUE | offset of the word in the text
};
static_assert(sizeof(xbc_node) == 8);
static_assert(offsetof(xbc_node, next) == 0);
static_assert(offsetof(xbc_node, child) == 2);
static_assert(offsetof(xbc_node, parent) == 4);
static_assert(offsetof(xbc_node, data) == 6);

// Tree building and release.
[[nodiscard]] int xbc_init(char *buf, const char **emsg, int *epos);
void xbc_destroy_all();

// Read-only operations, valid while a tree exists.
xbc_node *xbc_root_node();
int xbc_node_index(const xbc_node *node);
xbc_node *xbc_node_get_parent(const xbc_node *node);
xbc_node *xbc_node_get_child(const xbc_node *node);
xbc_node *xbc_node_get_next(const xbc_node *node);
const char *xbc_node_get_data(const xbc_node *node);

inline bool xbc_node_is_value(const xbc_node *node) { return node->data & XBC_VALUE; }
inline bool xbc_node_is_key(const xbc_node *node) { return !xbc_node_is_value(node); }

bool xbc_node_match_prefix(const xbc_node *node, const char **prefix);
xbc_node *xbc_node_find_subkey(xbc_node *parent, const char *key);
const char *xbc_node_find_value(xbc_node *parent, const char *key, xbc_node **vnode);
int xbc_node_compose_key_after(xbc_node *root, xbc_node *node, char *buf, size_t size);
xbc_node *xbc_node_find_next_leaf(xbc_node *root, xbc_node *leaf);
const char *xbc_node_find_next_key_value(xbc_node *root, xbc_node **leaf);

// Boot memory for the node array, the text copy and the rendered command
// lines: kzalloc until the boot-time allocator exists. Re-point here.
[[nodiscard]] void *xbc_alloc_mem(size_t size);
void xbc_free_mem(void *addr, size_t size);

// Start-up side (init/bootconfig.cpp), boot CPU only.
extern bool bootconfig_requested;
extern size_t init_args_offset;
extern char *bootconfig_kernel_args;
extern char *bootconfig_init_args;

void setup_boot_config();
char *get_boot_config_from_initrd(size_t *size, u32 *checksum);
int bootconfig_params(char *param, char *val, const char *unused, void *arg);
int xbc_snprint_cmdline(char *buf, size_t size, xbc_node *root);
char *xbc_make_cmdline(const char *key);

} // namespace zorka
