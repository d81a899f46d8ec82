// Kernel and module parameters: "name" or "name=value" text turned into
// settings, for the boot command line and for modules.
//
// Built-in parameters are records in the "__param" section, in link order,
// between __start___param and __stop___param.
#pragma once

#include <zorka/compiler.h>
#include <zorka/err.h>
#include <zorka/types.h>
#include <zorka/utility.h>

namespace zorka {

struct module;
struct kernel_param;

enum {
	KERNEL_PARAM_OPS_FL_NOARG = 1 << 0, // may appear without a value
};

struct kernel_param_ops {
	unsigned int flags;
	int (*set)(const char *val, const kernel_param *kp);
	int (*get)(char *buffer, const kernel_param *kp);
	void (*free)(void *arg);
};

enum {
	KERNEL_PARAM_FL_UNSAFE = 1 << 0,  // setting it taints the kernel
	KERNEL_PARAM_FL_HWPARAM = 1 << 1, // refused under lock-down
};

struct kparam_string {
	unsigned int maxlen;
	char *string;
};

struct kparam_array {
	unsigned int max;
	unsigned int elemsize;
	unsigned int *num;
	const kernel_param_ops *ops;
	void *elem;
};

struct kernel_param {
	const char *name;
	module *mod;
	const kernel_param_ops *ops;
	u16 perm;
	s8 level;
	u8 flags;
	union {
		void *arg;
		const kparam_string *str;
		const kparam_array *arr;
	};
};
static_assert(sizeof(kernel_param) == 40);
static_assert(__builtin_offsetof(kernel_param, perm) == 24);
static_assert(__builtin_offsetof(kernel_param, arg) == 32);

extern "C" {
extern const kernel_param __start___param[];
extern const kernel_param __stop___param[];
}

using parse_unknown_fn = int (*)(char *param, char *val, const char *doing, void *arg);

// Parses args (in place) against params[0..num). Returns nullptr when all
// was consumed, the text after "--" if one was met, or the last error as
// an error pointer.
char *parse_args(const char *doing, char *args, const kernel_param *params, unsigned num,
		 s16 min_level, s16 max_level, void *arg, parse_unknown_fn unknown);

// Names compare with '-' and '_' as the same character.
bool parameqn(const char *a, const char *b, size_t n);
bool parameq(const char *a, const char *b);

void kernel_param_lock(module *mod);
void kernel_param_unlock(module *mod);
void destroy_params(const kernel_param *params, unsigned num);

// The standard types.
#define ZORKA_STD_PARAM(type)							\
	extern const kernel_param_ops param_ops_##type;				\
	int param_set_##type(const char *val, const kernel_param *kp);		\
	int param_get_##type(char *buffer, const kernel_param *kp)

ZORKA_STD_PARAM(byte);
ZORKA_STD_PARAM(short);
ZORKA_STD_PARAM(ushort);
ZORKA_STD_PARAM(int);
ZORKA_STD_PARAM(uint);
ZORKA_STD_PARAM(long);
ZORKA_STD_PARAM(ulong);
ZORKA_STD_PARAM(ullong);
ZORKA_STD_PARAM(hexint);
ZORKA_STD_PARAM(charp);
ZORKA_STD_PARAM(bool);
ZORKA_STD_PARAM(bool_enable_only);
ZORKA_STD_PARAM(invbool);
ZORKA_STD_PARAM(bint);
#undef ZORKA_STD_PARAM

void param_free_charp(void *arg);
int param_set_copystring(const char *val, const kernel_param *kp);
int param_get_string(char *buffer, const kernel_param *kp);
extern const kernel_param_ops param_ops_string;
extern const kernel_param_ops param_array_ops;

// The C type each standard type stores, for the declaration macros' check.
using param_type_byte = unsigned char;
using param_type_short = short;
using param_type_ushort = unsigned short;
using param_type_int = int;
using param_type_uint = unsigned int;
using param_type_long = long;
using param_type_ulong = unsigned long;
using param_type_ullong = unsigned long long;
using param_type_hexint = unsigned int;
using param_type_charp = char *;
using param_type_bool = bool;
using param_type_bool_enable_only = bool;
using param_type_invbool = bool;
using param_type_bint = int;

} // namespace zorka

// The prefix of built-in parameter names: a would-be module's name and a
// dot; empty for core parameters. Redefine it before the declarations.
#ifndef MODULE_PARAM_PREFIX
#define MODULE_PARAM_PREFIX ""
#endif

#define __module_param_call(prefix, name, ops_, arg_, perm_, level_, flags_)	\
	static const char ZORKA_CONCAT(__param_str_, name)[] = prefix #name;	\
	__attribute__((used, section("__param"), aligned(8)))			\
	static const ::zorka::kernel_param ZORKA_CONCAT(__param_, name) = {	\
		ZORKA_CONCAT(__param_str_, name), nullptr, ops_, perm_, level_, flags_, \
		{ (void *)(arg_) } }

#define module_param_cb(name, ops, arg, perm)					\
	__module_param_call(MODULE_PARAM_PREFIX, name, ops, arg, perm, -1, 0)

#define module_param_named(name, value, type, perm)				\
	static_assert(::zorka::is_same_v<decltype(value), ::zorka::param_type_##type>, \
		      "parameter " #name " is not of type " #type);		\
	module_param_cb(name, &::zorka::param_ops_##type, &(value), perm)

#define module_param(name, type, perm) module_param_named(name, name, type, perm)

// A core parameter: no prefix.
#define core_param(name, var, type, perm)					\
	static_assert(::zorka::is_same_v<decltype(var), ::zorka::param_type_##type>, \
		      "parameter " #name " is not of type " #type);		\
	__module_param_call("", name, &::zorka::param_ops_##type, &(var), perm, -1, 0)
