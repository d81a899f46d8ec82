// Start-up side of the boot configuration: find the block at the end of the
// initial RAM disk, check it, parse it, and render the "kernel" and "init"
// subtrees as command-line text for setup_command_line.
#include <zorka/bootconfig.h>
#include <zorka/ctype.h>
#include <zorka/err.h>
#include <zorka/init.h>
#include <zorka/initrd.h>
#include <zorka/moduleparam.h>
#include <zorka/printk.h>
#include <zorka/setup.h>
#include <zorka/sprintf.h>
#include <zorka/string.h>

namespace zorka {

constinit bool bootconfig_requested;
constinit size_t init_args_offset;
constinit char *bootconfig_kernel_args;
constinit char *bootconfig_init_args;

namespace {

constinit char key_path_buffer[XBC_KEYLEN_MAX] __initdata;
constinit char scratch_cmdline[COMMAND_LINE_SIZE] __initdata;

u32 get_le32(const u8 *p)
{
	return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}

__init u32 xbc_calc_checksum(const char *data, size_t size)
{
	u32 sum = 0;
	for (size_t i = 0; i < size; i++)
		sum += (u8)data[i];
	return sum;
}

} // namespace

__init int bootconfig_params(char *param, char *val, const char *unused, void *arg)
{
	if (!strcmp(param, "bootconfig"))
		bootconfig_requested = true;
	return 0;
}

__init char *get_boot_config_from_initrd(size_t *_size, u32 *_csum)
{
	if (!initrd_virt_end || initrd_virt_end <= initrd_virt_start)
		return nullptr;
	unsigned long start = initrd_virt_start, end = initrd_virt_end;

	// Loaders may pad the RAM disk to 4 bytes after the magic.
	unsigned long magic = 0;
	for (size_t pad = 0; pad <= BOOTCONFIG_MAX_PADDING; pad++) {
		if (end - start < BOOTCONFIG_MAGIC_LEN + pad)
			break;
		unsigned long m = end - pad - BOOTCONFIG_MAGIC_LEN;
		if (!memcmp((const void *)m, BOOTCONFIG_MAGIC, BOOTCONFIG_MAGIC_LEN)) {
			magic = m;
			break;
		}
	}
	// A magic without room for the header in front is no block.
	if (!magic || magic - start < BOOTCONFIG_HEADER_LEN)
		return nullptr;

	unsigned long hdr = magic - BOOTCONFIG_HEADER_LEN;
	u32 size = get_le32((const u8 *)hdr);
	u32 csum = get_le32((const u8 *)hdr + 4);
	if (size > hdr - start) {
		pr_err("bootconfig size %d is greater than initrd size %ld\n", (int)size,
		       (long)(end - start));
		return nullptr;
	}
	// The block is not part of the archive.
	initrd_virt_end = hdr - size;
	*_size = size;
	*_csum = csum;
	return (char *)(hdr - size);
}

__init int xbc_snprint_cmdline(char *buf, size_t size, xbc_node *root)
{
	// Count past the end of the buffer so that a NULL buffer measures.
	size_t len = 0;
	auto at = [&] { return len < size ? buf + len : nullptr; };
	auto room = [&] { return len < size ? size - len : 0; };

	xbc_node *leaf = nullptr;
	while (xbc_node_find_next_key_value(root, &leaf)) {
		// A value on the root itself has no key relative to the root.
		if (leaf == root)
			continue;
		int ret = xbc_node_compose_key_after(root, leaf, key_path_buffer,
						     sizeof(key_path_buffer));
		if (ret < 0)
			return ret;

		xbc_node *vnode = xbc_node_get_child(leaf);
		if (!vnode) {
			ret = snprintf(at(), room(), "%s ", key_path_buffer);
			if (ret < 0)
				return ret;
			len += ret;
			continue;
		}
		for (; vnode; vnode = xbc_node_get_child(vnode)) {
			ret = snprintf(at(), room(), "%s=\"%s\" ", key_path_buffer,
				       xbc_node_get_data(vnode));
			if (ret < 0)
				return ret;
			len += ret;
		}
	}
	return (int)len;
}

__init char *xbc_make_cmdline(const char *key)
{
	xbc_node *root = xbc_node_find_subkey(nullptr, key);
	if (!root)
		return nullptr;
	int len = xbc_snprint_cmdline(nullptr, 0, root);
	if (len <= 0)
		return nullptr;

	char *cmdline = (char *)xbc_alloc_mem(len + 1);
	if (!cmdline) {
		pr_err("Failed to allocate memory for extra kernel cmdline.\n");
		return nullptr;
	}
	int ret = xbc_snprint_cmdline(cmdline, len + 1, root);
	if (ret < 0 || ret > len) {
		pr_err("Failed to print extra kernel cmdline.\n");
		xbc_free_mem(cmdline, len + 1);
		return nullptr;
	}
	return cmdline;
}

__init void setup_boot_config()
{
	size_t size = 0;
	u32 csum = 0;
	char *data = get_boot_config_from_initrd(&size, &csum);

	strscpy(scratch_cmdline, boot_command_line, sizeof(scratch_cmdline));
	// Every word goes to bootconfig_params; the scan stops at "--".
	char *rest = parse_args("bootconfig", scratch_cmdline, nullptr, 0, 0, 0, nullptr,
				bootconfig_params);
	if (IS_ERR(rest) || !bootconfig_requested)
		return;
	if (rest)
		init_args_offset = rest - scratch_cmdline;

	if (!data) {
		pr_err("'bootconfig' found on command line, but no bootconfig found\n");
		return;
	}
	if (size >= XBC_DATA_MAX) {
		pr_err("bootconfig size %d greater than max size %d\n", (int)size, (int)XBC_DATA_MAX);
		return;
	}
	if (xbc_calc_checksum(data, size) != csum) {
		pr_err("bootconfig checksum failed\n");
		return;
	}

	char *copy = (char *)xbc_alloc_mem(size + 1);
	if (!copy) {
		pr_err("Failed to allocate memory for bootconfig\n");
		return;
	}
	memcpy(copy, data, size);
	copy[size] = '\0';

	const char *msg = nullptr;
	int pos;
	int ret = xbc_init(copy, &msg, &pos);
	if (ret < 0) {
		if (pos < 0)
			pr_err("Failed to init bootconfig: %s.\n", msg);
		else
			pr_err("Failed to parse bootconfig: %s at %d.\n", msg, pos);
		return;
	}
	pr_info("Load bootconfig: %d bytes %d nodes\n", (int)size, ret);
	bootconfig_kernel_args = xbc_make_cmdline("kernel");
	bootconfig_init_args = xbc_make_cmdline("init");
}

} // namespace zorka
