// The boot configuration tree: parser and read-only operations.
//
// The parser works in place: delimiters in the text become NULs, and every
// node refers to its word by offset. There is only ever one tree, built at
// start-up, so the parser state is one static instance.
#include <zorka/bootconfig.h>
#include <zorka/bug.h>
#include <zorka/ctype.h>
#include <zorka/errno.h>
#include <zorka/init.h>
#include <zorka/slab.h>
#include <zorka/sprintf.h>
#include <zorka/string.h>

namespace zorka {

namespace {

constexpr size_t XBC_TEXT_MAX = XBC_DATA_MAX - 1; // longest text accepted
constexpr int XBC_BRACE_MAX = XBC_DEPTH_MAX - 1;  // nested open braces
constexpr char VALUE_DELIMITERS[] = ",;\n#}";

constinit char *config_text;
constinit size_t config_text_size;
constinit xbc_node *node_array;
constinit int node_count;
constinit xbc_node *current_parent;
constinit u16 brace_stack[XBC_DEPTH_MAX];
constinit int brace_depth;
constinit const char *parse_error_message;
constinit int parse_error_position;

__init int xbc_parse_error(const char *msg, const char *p)
{
	parse_error_message = msg;
	parse_error_position = (int)(p - config_text);
	return -EINVAL;
}

__init char *skip_comment(char *p)
{
	char *nl = strchr(p, '\n');
	return nl ? nl + 1 : p + strlen(p);
}

__init char *skip_spaces_until_newline(char *p)
{
	while (isspace(*p) && *p != '\n')
		p++;
	return p;
}

__init bool is_value_delimiter(int c)
{
	return c && strchr(VALUE_DELIMITERS, c);
}

bool xbc_node_is_leaf(const xbc_node *node)
{
	return xbc_node_is_key(node) &&
	       (!node->child || xbc_node_is_value(xbc_node_get_child(node)));
}

// The first subkey of `node`, past a leading value.
xbc_node *xbc_node_get_subkey(const xbc_node *node)
{
	xbc_node *child = xbc_node_get_child(node);
	if (child && xbc_node_is_value(child))
		return xbc_node_get_next(child);
	return child;
}

__init xbc_node *xbc_last_sibling(xbc_node *node)
{
	while (node->next)
		node = xbc_node_get_next(node);
	return node;
}

__init xbc_node *xbc_last_child(xbc_node *node)
{
	while (node->child)
		node = xbc_node_get_child(node);
	return node;
}

__init int xbc_init_node(xbc_node *node, const char *word, u16 flag)
{
	size_t offset = (size_t)(word - config_text);
	if (WARN_ON(offset >= XBC_DATA_MAX))
		return -EINVAL;
	node->data = (u16)(offset | flag);
	node->child = 0;
	node->next = 0;
	return 0;
}

__init xbc_node *xbc_add_node(const char *word, u16 flag)
{
	if (node_count == XBC_NODE_MAX)
		return nullptr;
	xbc_node *node = &node_array[node_count++];
	if (xbc_init_node(node, word, flag))
		return nullptr;
	return node;
}

// Adds a node under `current_parent`: at the head of its children (values
// go first) or after the last one; at the top level, after the last key.
__init xbc_node *xbc_add_sibling(char *word, u16 flag, bool head)
{
	xbc_node *node = xbc_add_node(word, flag);
	if (!node) {
		xbc_parse_error("Too many nodes", word);
		return nullptr;
	}
	if (!current_parent) {
		node->parent = XBC_NODE_MAX;
		xbc_last_sibling(node_array)->next = (u16)xbc_node_index(node);
	} else {
		node->parent = (u16)xbc_node_index(current_parent);
		if (!current_parent->child || head) {
			node->next = current_parent->child;
			current_parent->child = (u16)xbc_node_index(node);
		} else {
			xbc_last_sibling(xbc_node_get_child(current_parent))->next =
				(u16)xbc_node_index(node);
		}
	}
	return node;
}

__init xbc_node *xbc_add_child(char *word, u16 flag)
{
	xbc_node *node = xbc_add_sibling(word, flag, false);
	if (node)
		current_parent = node;
	return node;
}

__init bool xbc_valid_keyword(const char *k)
{
	if (!*k)
		return false;
	while (*k && (isalnum(*k) || *k == '-' || *k == '_'))
		k++;
	return !*k;
}

__init xbc_node *find_match_node(xbc_node *node, const char *k)
{
	while (node && strcmp(xbc_node_get_data(node), k))
		node = xbc_node_get_next(node);
	return node;
}

__init int xbc_add_key(char *k)
{
	if (!xbc_valid_keyword(k))
		return xbc_parse_error("Invalid keyword", k);

	xbc_node *node = nullptr;
	if (node_count) {
		node = find_match_node(current_parent ? xbc_node_get_subkey(current_parent)
						      : node_array, k);
	}
	if (node) {
		current_parent = node;
		return 0;
	}
	return xbc_add_child(k, XBC_KEY) ? 0 : -ENOMEM;
}

// Adds every word of a dotted key; `current_parent` ends at the last word.
__init int xbc_parse_keys(char *k)
{
	k = strim(k);
	char *dot;
	while ((dot = strchr(k, '.'))) {
		*dot++ = '\0';
		int ret = xbc_add_key(k);
		if (ret)
			return ret;
		k = dot;
	}
	return xbc_add_key(k);
}

// One value from *v; returns the delimiter that ended it (a comment counts
// as a newline, the end of the text as 0) and sets *next after it.
__init int xbc_parse_value(char **v, char **next)
{
	char *p = skip_spaces(*v);
	while (*p == '#')
		p = skip_spaces(skip_comment(p));

	int quote = 0;
	if (*p == '"' || *p == '\'')
		quote = *p++;
	char *start = p;
	int c;
	for (; (c = *p); p++) {
		if (!isprint(c) && !isspace(c))
			return xbc_parse_error("Non printable value", p);
		if (quote) {
			if (c != quote)
				continue;
			quote = 0;
			*p++ = '\0';
			p = skip_spaces_until_newline(p);
			c = *p;
			if (c && !is_value_delimiter(c))
				return xbc_parse_error("No value delimiter", p);
			if (c)
				p++;
			break;
		}
		if (is_value_delimiter(c)) {
			*p++ = '\0';
			start = strim(start);
			break;
		}
	}
	if (quote)
		return xbc_parse_error("No closing quotes", p);
	if (c == '#') {
		p = skip_comment(p);
		c = '\n';
	}
	*next = p;
	*v = start;
	return c;
}

// The rest of an array after its first element, which is current_parent's
// first child: each further element is the child of the one before.
__init int xbc_parse_array(char **v)
{
	if (current_parent->child)
		current_parent = xbc_node_get_child(current_parent);

	xbc_node *node;
	int c;
	do {
		char *next;
		c = xbc_parse_value(v, &next);
		if (c < 0)
			return c;
		node = xbc_add_child(*v, XBC_VALUE);
		if (!node)
			return -ENOMEM;
		*v = next;
	} while (c == ',');
	node->child = 0;
	return c;
}

__init int xbc_open_brace_at(char *p)
{
	brace_stack[brace_depth++] = (u16)xbc_node_index(current_parent);
	if (brace_depth > XBC_BRACE_MAX)
		return xbc_parse_error("Exceed max depth of braces", p);
	return 0;
}

__init int xbc_close_brace_at(char *p)
{
	if (!brace_depth || !current_parent ||
	    brace_stack[brace_depth - 1] != xbc_node_index(current_parent))
		return xbc_parse_error("Unexpected closing brace", p);
	brace_depth--;
	current_parent = brace_depth ? &node_array[brace_stack[brace_depth - 1]] : nullptr;
	return 0;
}

// A bare key ends at ';', a newline or a comment; the statement leaves
// current_parent where it was.
__init int xbc_parse_key(char **k, char *n)
{
	xbc_node *prev_parent = current_parent;
	*k = strim(*k);
	if (**k) {
		int ret = xbc_parse_keys(*k);
		if (ret)
			return ret;
		current_parent = prev_parent;
	}
	*k = n;
	return 0;
}

__init int xbc_open_brace(char **k, char *n)
{
	int ret = xbc_parse_keys(*k);
	if (ret)
		return ret;
	*k = n;
	return xbc_open_brace_at(n - 1);
}

__init int xbc_close_brace(char **k, char *n)
{
	int ret = xbc_parse_key(k, n);
	if (ret)
		return ret;
	return xbc_close_brace_at(n - 1);
}

__init int xbc_parse_kv(char **k, char *v, int op)
{
	xbc_node *prev_parent = current_parent;
	int ret = xbc_parse_keys(*k);
	if (ret)
		return ret;

	char *next;
	int c = xbc_parse_value(&v, &next);
	if (c < 0)
		return c;

	xbc_node *child = xbc_node_get_child(current_parent);
	bool add = true;
	if (child && xbc_node_is_value(child)) {
		if (op == '=')
			return xbc_parse_error("Value is redefined", v);
		if (op == ':') {
			// Override: new text, no array tail, the subkeys stay.
			u16 subkeys = child->next;
			if (xbc_init_node(child, v, XBC_VALUE))
				return -EINVAL;
			child->next = subkeys;
			add = false;
		} else {
			current_parent = xbc_last_child(child);
		}
	}
	if (add && !xbc_add_sibling(v, XBC_VALUE, true))
		return -ENOMEM;

	if (c == ',') {
		c = xbc_parse_array(&next);
		if (c < 0)
			return c;
	}
	current_parent = prev_parent;

	if (c == '}') {
		ret = xbc_close_brace_at(next - 1);
		if (ret)
			return ret;
	}
	*k = next;
	return 0;
}

__init int xbc_verify_tree()
{
	if (brace_depth) {
		xbc_node *n = &node_array[brace_stack[brace_depth - 1]];
		return xbc_parse_error("Brace is not closed", xbc_node_get_data(n));
	}
	if (!node_count) {
		xbc_parse_error("Empty config", config_text);
		return -ENOENT;
	}
	for (int i = 0; i < node_count; i++) {
		if (node_array[i].next > node_count)
			return xbc_parse_error("No closing brace", xbc_node_get_data(&node_array[i]));
	}

	// Every key, including subkeys that follow a value, must compose
	// within the limits: the renderer and the proc listing rely on it.
	xbc_node *n = node_array;
	int depth = 1;
	size_t len = 0;
	while (n) {
		size_t wlen = strlen(xbc_node_get_data(n)) + 1;
		len += wlen;
		if (len > XBC_KEYLEN_MAX)
			return xbc_parse_error("Too long key length", xbc_node_get_data(n));

		xbc_node *m = xbc_node_get_subkey(n);
		if (m) {
			n = m;
			if (++depth > XBC_DEPTH_MAX)
				return xbc_parse_error("Too many key words", xbc_node_get_data(n));
			continue;
		}
		len -= wlen;
		m = xbc_node_get_next(n);
		while (!m) {
			n = xbc_node_get_parent(n);
			if (!n)
				break;
			len -= strlen(xbc_node_get_data(n)) + 1;
			depth--;
			m = xbc_node_get_next(n);
		}
		n = m;
	}
	return 0;
}

} // namespace

void *xbc_alloc_mem(size_t size)
{
	return kzalloc(size, GFP_KERNEL);
}

void xbc_free_mem(void *addr, size_t size)
{
	kfree(addr);
}

xbc_node *xbc_root_node()
{
	return config_text ? node_array : nullptr;
}

int xbc_node_index(const xbc_node *node)
{
	return (int)(node - node_array);
}

xbc_node *xbc_node_get_parent(const xbc_node *node)
{
	return node->parent == XBC_NODE_MAX ? nullptr : &node_array[node->parent];
}

xbc_node *xbc_node_get_child(const xbc_node *node)
{
	return node->child ? &node_array[node->child] : nullptr;
}

xbc_node *xbc_node_get_next(const xbc_node *node)
{
	return node->next ? &node_array[node->next] : nullptr;
}

const char *xbc_node_get_data(const xbc_node *node)
{
	size_t offset = node->data & ~XBC_VALUE;
	if (WARN_ON(offset >= config_text_size))
		return nullptr;
	return config_text + offset;
}

bool xbc_node_match_prefix(const xbc_node *node, const char **prefix)
{
	const char *word = xbc_node_get_data(node);
	if (!word)
		return false;
	size_t len = strlen(word);
	if (strncmp(*prefix, word, len))
		return false;
	const char *p = *prefix + len;
	if (*p == '.')
		p++;
	else if (*p)
		return false;
	*prefix = p;
	return true;
}

xbc_node *xbc_node_find_subkey(xbc_node *parent, const char *key)
{
	xbc_node *node = parent ? xbc_node_get_subkey(parent) : xbc_root_node();
	while (node && key) {
		if (!xbc_node_match_prefix(node, &key))
			node = xbc_node_get_next(node);
		else if (*key)
			node = xbc_node_get_subkey(node);
		else
			break;
	}
	return node;
}

const char *xbc_node_find_value(xbc_node *parent, const char *key, xbc_node **vnode)
{
	xbc_node *node = xbc_node_find_subkey(parent, key);
	if (!node || !xbc_node_is_key(node))
		return nullptr;
	node = xbc_node_get_child(node);
	if (node && !xbc_node_is_value(node))
		return nullptr;
	if (vnode)
		*vnode = node;
	return node ? xbc_node_get_data(node) : "";
}

int xbc_node_compose_key_after(xbc_node *root, xbc_node *node, char *buf, size_t size)
{
	if (!node || node == root)
		return -EINVAL;
	// A value's key is the key that holds its array; later elements hang
	// below earlier ones, so climb through every value.
	while (node && xbc_node_is_value(node))
		node = xbc_node_get_parent(node);

	u16 keys[XBC_DEPTH_MAX];
	int depth = 0;
	while (node && node != root) {
		keys[depth++] = (u16)xbc_node_index(node);
		if (depth == XBC_DEPTH_MAX)
			return -ERANGE;
		node = xbc_node_get_parent(node);
	}
	if (!node && root)
		return -EINVAL;

	int total = 0;
	while (--depth >= 0) {
		int ret = snprintf(buf, size, "%s%s", xbc_node_get_data(&node_array[keys[depth]]),
				   depth ? "." : "");
		if (ret < 0)
			return ret;
		if ((size_t)ret >= size) {
			size = 0;
		} else {
			size -= ret;
			buf += ret;
		}
		total += ret;
	}
	return total;
}

xbc_node *xbc_node_find_next_leaf(xbc_node *root, xbc_node *node)
{
	if (unlikely(!config_text))
		return nullptr;

	if (!node) {
		node = root ? root : node_array;
	} else {
		xbc_node *next = xbc_node_get_subkey(node);
		if (next) {
			node = next;
		} else {
			if (node == root)
				return nullptr;
			while (!node->next) {
				node = xbc_node_get_parent(node);
				if (node == root)
					return nullptr;
				// `node` was not below `root`.
				if (WARN_ON(!node))
					return nullptr;
			}
			node = xbc_node_get_next(node);
		}
	}
	while (node && !xbc_node_is_leaf(node))
		node = xbc_node_get_child(node);
	return node;
}

const char *xbc_node_find_next_key_value(xbc_node *root, xbc_node **leaf)
{
	if (WARN_ON(!leaf))
		return nullptr;
	*leaf = xbc_node_find_next_leaf(root, *leaf);
	if (!*leaf)
		return nullptr;
	if ((*leaf)->child)
		return xbc_node_get_data(xbc_node_get_child(*leaf));
	return "";
}

void xbc_destroy_all()
{
	config_text = nullptr;
	config_text_size = 0;
	xbc_free_mem(node_array, sizeof(xbc_node) * XBC_NODE_MAX);
	node_array = nullptr;
	node_count = 0;
	brace_depth = 0;
	current_parent = nullptr;
}

__init int xbc_init(char *buf, const char **emsg, int *epos)
{
	if (epos)
		*epos = -1;
	if (config_text) {
		if (emsg)
			*emsg = "Bootconfig is already initialized";
		return -EBUSY;
	}
	size_t len = strlen(buf);
	if (!len || len > XBC_TEXT_MAX) {
		if (emsg)
			*emsg = len ? "Config data is too big" : "Config data is empty";
		return -ERANGE;
	}

	node_array = (xbc_node *)xbc_alloc_mem(sizeof(xbc_node) * XBC_NODE_MAX);
	if (!node_array) {
		if (emsg)
			*emsg = "Failed to allocate bootconfig nodes";
		return -ENOMEM;
	}
	config_text = buf;
	config_text_size = len + 1;
	current_parent = nullptr;
	node_count = 0;
	brace_depth = 0;
	parse_error_message = nullptr;
	parse_error_position = 0;

	char *p = buf;
	int ret = 0;
	do {
		char *q = strpbrk(p, "{}=+;:\n#");
		if (!q) {
			p = skip_spaces(p);
			if (*p)
				ret = xbc_parse_error("No delimiter", p);
			break;
		}
		int c = *q;
		*q++ = '\0';
		switch (c) {
		case ':':
		case '+':
			if (*q != '=') {
				ret = xbc_parse_error(c == '+' ? "Wrong '+' operator"
							       : "Wrong ':' operator", q - 1);
				break;
			}
			q++;
			[[fallthrough]];
		case '=':
			ret = xbc_parse_kv(&p, q, c);
			break;
		case '{':
			ret = xbc_open_brace(&p, q);
			break;
		case '#':
			q = skip_comment(q);
			[[fallthrough]];
		case ';':
		case '\n':
			ret = xbc_parse_key(&p, q);
			break;
		case '}':
			ret = xbc_close_brace(&p, q);
			break;
		}
	} while (!ret);

	if (!ret)
		ret = xbc_verify_tree();

	if (ret < 0) {
		if (epos)
			*epos = parse_error_position;
		if (emsg)
			*emsg = parse_error_message;
		xbc_destroy_all();
		return ret;
	}
	return node_count;
}

} // namespace zorka
