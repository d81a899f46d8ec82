// Firmware-node handles, least form: what names a controller to the
// interrupt-domain core. A device-tree node embeds one; a driver without a
// node makes one up (irqchip_fwid, <zorka/irqdomain.h>). The operations
// table tells the kinds apart.
#pragma once

#include <zorka/types.h>

namespace zorka {

struct fwnode_handle;

struct fwnode_operations {
	fwnode_handle *(*get)(fwnode_handle *fwnode);
	void (*put)(fwnode_handle *fwnode);
	const char *(*get_name)(const fwnode_handle *fwnode);
};

// fwnode_handle::flags
constexpr u8 FWNODE_FLAG_INITIALIZED = 1u << 2;

struct fwnode_handle {
	const fwnode_operations *ops;
	u8 flags;
};

inline void fwnode_init(fwnode_handle *fwnode, const fwnode_operations *ops)
{
	fwnode->ops = ops;
	fwnode->flags = 0;
}

inline fwnode_handle *fwnode_handle_get(fwnode_handle *fwnode)
{
	if (fwnode && fwnode->ops && fwnode->ops->get)
		return fwnode->ops->get(fwnode);
	return fwnode;
}

inline void fwnode_handle_put(fwnode_handle *fwnode)
{
	if (fwnode && fwnode->ops && fwnode->ops->put)
		fwnode->ops->put(fwnode);
}

inline void fwnode_dev_initialized(fwnode_handle *fwnode, bool initialized)
{
	if (!fwnode)
		return;
	if (initialized)
		fwnode->flags |= FWNODE_FLAG_INITIALIZED;
	else
		fwnode->flags &= (u8)~FWNODE_FLAG_INITIALIZED;
}

} // namespace zorka
