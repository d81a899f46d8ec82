// Typed property readers and the port graph.
#define pr_fmt(fmt) "OF: " fmt

#include <zorka/bug.h>
#include <zorka/err.h>
#include <zorka/errno.h>
#include <zorka/of.h>
#include <zorka/printk.h>
#include <zorka/string.h>

#include "of_private.h"

namespace zorka {

int of_property_count_elems_of_size(const device_node *np, const char *propname, int elem_size)
{
	property *prop = of_find_property(np, propname, nullptr);
	if (!prop)
		return -EINVAL;
	if (!prop->length)
		return -ENODATA;
	if (prop->length % elem_size) {
		pr_err("size of %s in node %s is not a multiple of %d\n", propname,
		       of_path(np).str(), elem_size);
		return -EINVAL;
	}
	return prop->length / elem_size;
}

namespace {

// The value of `propname` when it holds at least `min` bytes and, with a
// non-zero `max`, at most `max`; the length goes to `len`.
const void *of_find_property_value_of_size(const device_node *np, const char *propname,
					   u32 min, u32 max, size_t *len)
{
	property *prop = of_find_property(np, propname, nullptr);
	if (!prop)
		return ERR_PTR(-EINVAL);
	if (!prop->length)
		return ERR_PTR(-ENODATA);
	if ((u32)prop->length < min)
		return ERR_PTR(-EOVERFLOW);
	if (max && (u32)prop->length > max)
		return ERR_PTR(-EOVERFLOW);
	if (len)
		*len = (size_t)prop->length;
	return prop->value;
}

// Big-endian values of any width, read byte by byte: property values are
// only 4-byte aligned.
template <typename T>
T read_be(const u8 *p)
{
	T v = 0;
	for (size_t i = 0; i < sizeof(T); i++)
		v = (T)((v << 8) | p[i]);
	return v;
}

template <typename T>
int read_variable_array(const device_node *np, const char *propname, T *out_values,
			size_t sz_min, size_t sz_max)
{
	size_t sz;
	const void *val = of_find_property_value_of_size(np, propname, (u32)(sz_min * sizeof(T)),
							 (u32)(sz_max * sizeof(T)), &sz);
	if (IS_ERR(val))
		return (int)PTR_ERR(val);
	size_t count = sz_max ? sz / sizeof(T) : sz_min;
	const u8 *p = (const u8 *)val;
	for (size_t i = 0; i < count; i++, p += sizeof(T))
		out_values[i] = read_be<T>(p);
	return (int)count;
}

} // namespace

int of_property_read_variable_u8_array(const device_node *np, const char *propname,
				       u8 *out_values, size_t sz_min, size_t sz_max)
{
	return read_variable_array(np, propname, out_values, sz_min, sz_max);
}

int of_property_read_variable_u16_array(const device_node *np, const char *propname,
					u16 *out_values, size_t sz_min, size_t sz_max)
{
	return read_variable_array(np, propname, out_values, sz_min, sz_max);
}

int of_property_read_variable_u32_array(const device_node *np, const char *propname,
					u32 *out_values, size_t sz_min, size_t sz_max)
{
	return read_variable_array(np, propname, out_values, sz_min, sz_max);
}

int of_property_read_variable_u64_array(const device_node *np, const char *propname,
					u64 *out_values, size_t sz_min, size_t sz_max)
{
	return read_variable_array(np, propname, out_values, sz_min, sz_max);
}

int of_property_read_u32_index(const device_node *np, const char *propname, u32 index,
			       u32 *out_value)
{
	const void *val = of_find_property_value_of_size(
		np, propname, (u32)((index + 1ULL) * sizeof(*out_value)), 0, nullptr);
	if (IS_ERR(val))
		return (int)PTR_ERR(val);
	*out_value = read_be<u32>((const u8 *)val + index * sizeof(u32));
	return 0;
}

int of_property_read_u64_index(const device_node *np, const char *propname, u32 index,
			       u64 *out_value)
{
	const void *val = of_find_property_value_of_size(
		np, propname, (u32)((index + 1ULL) * sizeof(*out_value)), 0, nullptr);
	if (IS_ERR(val))
		return (int)PTR_ERR(val);
	*out_value = read_be<u64>((const u8 *)val + index * sizeof(u64));
	return 0;
}

int of_property_read_u64(const device_node *np, const char *propname, u64 *out_value)
{
	const void *val = of_find_property_value_of_size(np, propname, sizeof(*out_value), 0,
							 nullptr);
	if (IS_ERR(val))
		return (int)PTR_ERR(val);
	*out_value = of_read_number((const __be32 *)val, 2);
	return 0;
}

const __be32 *of_prop_next_u32(property *prop, const __be32 *cur, u32 *pu)
{
	if (!prop)
		return nullptr;
	if (!cur) {
		cur = (const __be32 *)prop->value;
	} else {
		cur++;
	}
	// The whole cell must lie inside the value.
	if ((const u8 *)(cur + 1) > (const u8 *)prop->value + prop->length)
		return nullptr;
	*pu = be32_to_cpup(cur);
	return cur;
}

const char *of_prop_next_string(property *prop, const char *cur)
{
	if (!prop)
		return nullptr;
	if (!cur)
		return prop->length > 0 ? (const char *)prop->value : nullptr;
	const char *curv = cur + strlen(cur) + 1;
	if (curv >= (const char *)prop->value + prop->length)
		return nullptr;
	return curv;
}

int of_property_read_string(const device_node *np, const char *propname, const char **out_string)
{
	property *prop = of_find_property(np, propname, nullptr);
	if (!prop)
		return -EINVAL;
	if (!prop->length)
		return -ENODATA;
	if (prop->length < 0 ||
	    strnlen((const char *)prop->value, (size_t)prop->length) >= (size_t)prop->length)
		return -EILSEQ;
	*out_string = (const char *)prop->value;
	return 0;
}

int of_property_match_string(const device_node *np, const char *propname, const char *string)
{
	property *prop = of_find_property(np, propname, nullptr);
	if (!prop)
		return -EINVAL;
	if (!prop->value)
		return -ENODATA;
	const char *p = (const char *)prop->value;
	const char *end = p + prop->length;
	for (int i = 0; p < end; i++, p += strlen(p) + 1) {
		size_t l = strnlen(p, (size_t)(end - p)) + 1;
		if (p + l > end)
			return -EILSEQ;
		if (!strcmp(string, p))
			return i;
	}
	return -ENODATA;
}

int of_property_read_string_helper(const device_node *np, const char *propname,
				   const char **out_strs, size_t sz, int skip)
{
	property *prop = of_find_property(np, propname, nullptr);
	if (!prop)
		return -EINVAL;
	if (!prop->value)
		return -ENODATA;
	const char *p = (const char *)prop->value;
	const char *end = p + prop->length;
	int i = 0;
	for (; p < end && (!out_strs || (size_t)i < (size_t)skip + sz); i++, p += strnlen(p, (size_t)(end - p)) + 1) {
		size_t l = strnlen(p, (size_t)(end - p)) + 1;
		if (p + l > end)
			return -EILSEQ;
		if (out_strs && i >= skip)
			*out_strs++ = p;
	}
	i -= skip;
	return i <= 0 ? -ENODATA : i;
}

// ---- the port graph ----

int of_graph_parse_endpoint(const device_node *node, of_endpoint *endpoint)
{
	device_node *port_node = of_get_parent(node);

	WARN_ONCE(!port_node, "%s(): endpoint %s has no parent node\n", "of_graph_parse_endpoint",
		  of_path(node).str());
	memset(endpoint, 0, sizeof(*endpoint));
	endpoint->local_node = node;
	// Missing regs leave the numbers at 0.
	(void)of_property_read_u32(port_node, "reg", &endpoint->port);
	(void)of_property_read_u32(node, "reg", &endpoint->id);
	of_node_put(port_node);
	return 0;
}

device_node *of_graph_get_port_by_id(device_node *parent, u32 id)
{
	device_node *node = of_get_child_by_name(parent, "ports");
	if (node)
		parent = node;
	device_node *port;
	for_each_child_of_node(parent, port) {
		if (!of_node_name_eq(port, "port"))
			continue;
		u32 port_id = 0;
		(void)of_property_read_u32(port, "reg", &port_id);
		if (id == port_id)
			break;
	}
	of_node_put(node);
	return port;
}

device_node *of_graph_get_next_endpoint(const device_node *parent, device_node *prev)
{
	device_node *endpoint, *port;

	if (!parent)
		return nullptr;
	if (!prev) {
		device_node *node = of_get_child_by_name(parent, "ports");
		if (node)
			parent = node;
		port = of_get_child_by_name(parent, "port");
		of_node_put(node);
		if (!port) {
			pr_err("graph: no port node found in %s\n", of_path(parent).str());
			return nullptr;
		}
	} else {
		port = of_get_parent(prev);
		if (WARN_ONCE(!port, "%s(): endpoint %s has no parent node\n",
			      "of_graph_get_next_endpoint", of_path(prev).str()))
			return nullptr;
	}

	for (;;) {
		// Next endpoint of this port, then the first of the following ports.
		endpoint = of_get_next_child(port, prev);
		if (endpoint) {
			of_node_put(port);
			return endpoint;
		}
		prev = nullptr;
		do {
			port = of_get_next_child(of_get_parent(port), port);
			if (!port)
				return nullptr;
		} while (!of_node_name_eq(port, "port"));
	}
}

int of_graph_get_endpoint_count(const device_node *np)
{
	device_node *endpoint;
	int num = 0;
	for_each_endpoint_of_node(np, endpoint)
		num++;
	return num;
}

device_node *of_graph_get_endpoint_by_regs(const device_node *parent, int port_reg, int reg)
{
	of_endpoint endpoint;
	device_node *node;
	for_each_endpoint_of_node(parent, node) {
		of_graph_parse_endpoint(node, &endpoint);
		if ((port_reg == -1 || endpoint.port == (unsigned)port_reg) &&
		    (reg == -1 || endpoint.id == (unsigned)reg))
			return node;
	}
	return nullptr;
}

device_node *of_graph_get_remote_endpoint(const device_node *node)
{
	return of_parse_phandle(node, "remote-endpoint", 0);
}

device_node *of_graph_get_port_parent(device_node *node)
{
	if (!node)
		return nullptr;
	// endpoint -> port -> owner; a "ports" container is skipped.
	node = of_get_parent(node);
	if (!node)
		return nullptr;
	node = of_get_next_parent(node);
	if (node && of_node_name_eq(node, "ports"))
		node = of_get_next_parent(node);
	return node;
}

device_node *of_graph_get_remote_port_parent(const device_node *node)
{
	device_node *np = of_graph_get_remote_endpoint(node);
	device_node *pp = of_graph_get_port_parent(np);
	of_node_put(np);
	return pp;
}

device_node *of_graph_get_remote_port(const device_node *node)
{
	device_node *np = of_graph_get_remote_endpoint(node);
	if (!np)
		return nullptr;
	return of_get_next_parent(np);
}

bool of_graph_is_present(const device_node *node)
{
	device_node *ports = of_get_child_by_name(node, "ports");
	if (ports)
		node = ports;
	device_node *port = of_get_child_by_name(node, "port");
	of_node_put(ports);
	of_node_put(port);
	return port != nullptr;
}

device_node *of_graph_get_remote_node(const device_node *node, u32 port, u32 endpoint)
{
	device_node *endpoint_node = of_graph_get_endpoint_by_regs(node, (int)port, (int)endpoint);
	if (!endpoint_node)
		return nullptr;
	device_node *remote = of_graph_get_remote_port_parent(endpoint_node);
	of_node_put(endpoint_node);
	if (!remote)
		return nullptr;
	if (!of_device_is_available(remote)) {
		of_node_put(remote);
		return nullptr;
	}
	return remote;
}

} // namespace zorka
