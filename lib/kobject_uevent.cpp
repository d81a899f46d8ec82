// Kernel object events: the environment, the set's hooks, sequence numbers
// and the netlink broadcast; injected and synthetic events.
#include <zorka/bug.h>
#include <zorka/capability.h>
#include <zorka/ctype.h>
#include <zorka/errno.h>
#include <zorka/init.h>
#include <zorka/kobject.h>
#include <zorka/mutex.h>
#include <zorka/net/net_namespace.h>
#include <zorka/netlink.h>
#include <zorka/printk.h>
#include <zorka/slab.h>
#include <zorka/sprintf.h>
#include <zorka/string.h>
#include <zorka/uuid.h>

namespace zorka {

constinit u64 uevent_seqnum = 0;

const char *const uevent_action_names[8] = {
	"add", "remove", "change", "move", "online", "offline", "bind", "unbind",
};

namespace {

// Guards uevent_seqnum and the socket list, and serialises broadcasts so
// that numbers leave in order on every socket.
constinit DEFINE_MUTEX(uevent_sock_mutex);
constinit LIST_HEAD(uevent_sock_list);

constexpr unsigned int UEVENT_GROUP = 1;

sk_buff *alloc_uevent_skb(kobj_uevent_env *env, const char *action_string, const char *devpath)
{
	size_t len = strlen(action_string) + strlen(devpath) + 2;
	sk_buff *skb = alloc_skb((unsigned int)(len + (size_t)env->buflen), GFP_KERNEL);
	if (!skb)
		return nullptr;
	char *scratch = (char *)skb_put(skb, (unsigned int)len);
	sprintf(scratch, "%s@%s", action_string, devpath);
	skb_put_data(skb, env->buf, (unsigned int)env->buflen);

	netlink_skb_parms *parms = &NETLINK_CB(skb);
	parms->creds.uid = GLOBAL_ROOT_UID;
	parms->creds.gid = GLOBAL_ROOT_GID;
	parms->dst_group = UEVENT_GROUP;
	parms->portid = 0;
	return skb;
}

int uevent_net_broadcast_untagged(kobj_uevent_env *env, const char *action_string, const char *devpath)
	ZORKA_REQUIRES(uevent_sock_mutex)
{
	sk_buff *skb = nullptr;
	int retval = 0;
	uevent_sock *ue_sk;
	list_for_each_entry(ue_sk, &uevent_sock_list, list) {
		if (!netlink_has_listeners(ue_sk->sk, UEVENT_GROUP))
			continue;
		// Built once, on first need, and shared by reference.
		if (!skb) {
			retval = -ENOMEM;
			skb = alloc_uevent_skb(env, action_string, devpath);
			if (!skb)
				continue;
		}
		retval = netlink_broadcast(ue_sk->sk, skb_get(skb), 0, UEVENT_GROUP, GFP_KERNEL);
		// Nobody listening, or no room at a listener, is not an error.
		if (retval == -ENOBUFS || retval == -ESRCH)
			retval = 0;
	}
	consume_skb(skb);
	return retval;
}

int uevent_net_broadcast_tagged(sock *usk, kobj_uevent_env *env, const char *action_string,
				const char *devpath)
{
	sk_buff *skb = alloc_uevent_skb(env, action_string, devpath);
	if (!skb)
		return -ENOMEM;
	int ret = netlink_broadcast(usk, skb, 0, UEVENT_GROUP, GFP_KERNEL);
	if (ret == -ENOBUFS || ret == -ESRCH)
		ret = 0;
	return ret;
}

int kobject_uevent_net_broadcast(kobject *kobj, kobj_uevent_env *env, const char *action_string,
				 const char *devpath) ZORKA_REQUIRES(uevent_sock_mutex)
{
	const kobj_ns_type_operations *ops = kobj_ns_ops(kobj);
	if (!ops && kobj->kset) {
		kobject *ksobj = &kobj->kset->kobj;
		if (ksobj->parent)
			ops = kobj_ns_ops(ksobj->parent);
	}

	const net *target = nullptr;
	if (ops && ops->netlink_ns && kobj->ktype->namespace_ && ops->type == KOBJ_NS_TYPE_NET)
		target = (const net *)kobj->ktype->namespace_(kobj);

	if (!target)
		return uevent_net_broadcast_untagged(env, action_string, devpath);
	return uevent_net_broadcast_tagged(target->uevent_sock->sk, env, action_string, devpath);
}

// Drops every MODALIAS variable, keeping the others in order.
void zap_modalias_env(kobj_uevent_env *env)
{
	static const char modalias_prefix[] = "MODALIAS=";
	for (int i = 0; i < env->envp_idx;) {
		if (strncmp(env->envp[i], modalias_prefix, sizeof(modalias_prefix) - 1)) {
			i++;
			continue;
		}
		size_t len = strlen(env->envp[i]) + 1;
		if (i != env->envp_idx - 1) {
			memmove(env->envp[i], env->envp[i + 1],
				(size_t)(env->buf + env->buflen - env->envp[i + 1]));
			for (int j = i; j < env->envp_idx - 1; j++)
				env->envp[j] = env->envp[j + 1] - len;
		}
		env->envp_idx--;
		env->buflen -= (int)len;
	}
}

// ---- injected events ----

int uevent_net_broadcast(sock *usk, sk_buff *skb, netlink_ext_ack *extack) ZORKA_REQUIRES(uevent_sock_mutex)
{
	char buf[sizeof("SEQNUM=") + 21];
	int len = snprintf(buf, sizeof(buf), "SEQNUM=%llu", (unsigned long long)++uevent_seqnum);
	if ((size_t)len >= sizeof(buf))
		return -ENOMEM;

	if (skb->len + (unsigned int)len + 1 > (unsigned int)UEVENT_BUFFER_SIZE) {
		NL_SET_ERR_MSG(extack, "uevent message too big");
		return -EINVAL;
	}
	sk_buff *skbc = skb_copy_expand(skb, 0, len + 1, GFP_KERNEL);
	if (!skbc)
		return -ENOMEM;
	skb_put_data(skbc, buf, (unsigned int)len + 1);
	// Listeners get the bare environment, without the netlink header.
	skb_pull(skbc, NLMSG_HDRLEN);

	netlink_skb_parms *parms = &NETLINK_CB(skbc);
	parms->dst_group = UEVENT_GROUP;
	parms->portid = 0;

	int ret = netlink_broadcast(usk, skbc, 0, UEVENT_GROUP, GFP_KERNEL);
	if (ret == -ENOBUFS || ret == -ESRCH)
		ret = 0;
	return ret;
}

int uevent_net_rcv_skb(sk_buff *skb, nlmsghdr *nlh, netlink_ext_ack *extack)
{
	net *n = sock_net(NETLINK_CB(skb).sk);
	if (!netlink_ns_capable(skb, n->user_ns, CAP_SYS_ADMIN)) {
		NL_SET_ERR_MSG(extack, "missing CAP_SYS_ADMIN capability");
		return -EPERM;
	}
	mutex_guard g(&uevent_sock_mutex);
	return uevent_net_broadcast(n->uevent_sock->sk, skb, extack);
}

void uevent_net_rcv(sk_buff *skb)
{
	netlink_rcv_skb(skb, &uevent_net_rcv_skb);
}

int uevent_net_init(net *n)
{
	uevent_sock *ue_sk = (uevent_sock *)kzalloc(sizeof(*ue_sk), GFP_KERNEL);
	if (!ue_sk)
		return -ENOMEM;
	netlink_kernel_cfg cfg = {
		.groups = 1,
		.flags = NL_CFG_F_NONROOT_RECV,
		.input = uevent_net_rcv,
	};
	ue_sk->sk = netlink_kernel_create(n, NETLINK_KOBJECT_UEVENT, &cfg);
	if (!ue_sk->sk) {
		pr_err("kobject_uevent: unable to create netlink socket!\n");
		kfree(ue_sk);
		return -ENODEV;
	}
	n->uevent_sock = ue_sk;
	// Only namespaces of the initial user namespace get untagged events.
	if (n->user_ns == &init_user_ns) {
		mutex_guard g(&uevent_sock_mutex);
		list_add_tail(&ue_sk->list, &uevent_sock_list);
	}
	return 0;
}

void uevent_net_exit(net *n)
{
	uevent_sock *ue_sk = n->uevent_sock;
	if (n->user_ns == &init_user_ns) {
		mutex_guard g(&uevent_sock_mutex);
		list_del(&ue_sk->list);
	}
	netlink_kernel_release(ue_sk->sk);
	kfree(ue_sk);
	n->uevent_sock = nullptr;
}

constinit pernet_operations uevent_net_ops = {
	.list = {nullptr, nullptr},
	.init = uevent_net_init,
	.exit = uevent_net_exit,
};

// ---- synthetic events ----

int kobject_action_type(const char *buf, size_t count, kobject_action *type, const char **args)
{
	if (count && (buf[count - 1] == '\n' || buf[count - 1] == '\0'))
		count--;
	if (!count)
		return -EINVAL;

	const char *args_start = (const char *)memchr(buf, ' ', count);
	size_t count_first = count;
	if (args_start) {
		count_first = (size_t)(args_start - buf);
		args_start++;
	}
	for (int action = KOBJ_ADD; action <= KOBJ_UNBIND; action++) {
		const char *name = uevent_action_names[action];
		if (strlen(name) == count_first && !strncmp(name, buf, count_first)) {
			*type = (kobject_action)action;
			*args = args_start;
			return 0;
		}
	}
	return -EINVAL;
}

size_t span_alnum(const char *s, size_t count)
{
	size_t n = 0;
	while (n < count && isalnum(s[n]))
		n++;
	return n;
}

int kobject_action_args(const char *buf, size_t count, kobj_uevent_env **ret_env)
{
	if (count && (buf[count - 1] == '\n' || buf[count - 1] == '\0'))
		count--;
	if (!count)
		return -EINVAL;

	kobj_uevent_env *env = (kobj_uevent_env *)kzalloc(sizeof(*env), GFP_KERNEL);
	if (!env)
		return -ENOMEM;

	int r = -EINVAL;
	// The UUID, then " KEY=VALUE" pairs of letters and digits.
	if (count < UUID_STRING_LEN || !uuid_is_valid(buf) ||
	    add_uevent_var(env, "SYNTH_UUID=%.*s", (int)UUID_STRING_LEN, buf))
		goto out;
	buf += UUID_STRING_LEN;
	count -= UUID_STRING_LEN;
	while (count > 0) {
		if (*buf != ' ')
			goto out;
		buf++;
		count--;
		const char *key = buf;
		size_t key_len = span_alnum(buf, count);
		buf += key_len;
		count -= key_len;
		if (!key_len || !count || *buf != '=')
			goto out;
		buf++;
		count--;
		const char *value = buf;
		size_t value_len = span_alnum(buf, count);
		buf += value_len;
		count -= value_len;
		if (!value_len)
			goto out;
		if (add_uevent_var(env, "SYNTH_ARG_%.*s=%.*s", (int)key_len, key, (int)value_len, value))
			goto out;
	}
	r = 0;
out:
	if (r)
		kfree(env);
	else
		*ret_env = env;
	return r;
}

} // namespace

int add_uevent_var(kobj_uevent_env *env, const char *format, ...)
{
	if (env->envp_idx >= UEVENT_NUM_ENVP) {
		WARN(1, KERN_ERR "add_uevent_var: too many keys\n");
		return -ENOMEM;
	}
	va_list args;
	va_start(args, format);
	int len = vsnprintf(&env->buf[env->buflen], (size_t)(UEVENT_BUFFER_SIZE - env->buflen), format, args);
	va_end(args);
	if (len >= UEVENT_BUFFER_SIZE - env->buflen) {
		// Keep the earlier variables; the cut text is not counted.
		WARN(1, KERN_ERR "add_uevent_var: buffer size too small\n");
		return -ENOMEM;
	}
	env->envp[env->envp_idx++] = &env->buf[env->buflen];
	env->buflen += len + 1;
	return 0;
}

int kobject_uevent_env(kobject *kobj, kobject_action action, char *envp_ext[])
{
	const char *action_string = uevent_action_names[action];

	// Marked whatever happens next: deletion must not send another.
	if (action == KOBJ_REMOVE)
		kobj->state_remove_uevent_sent = 1;

	kobject *top_kobj = kobj;
	while (!top_kobj->kset && top_kobj->parent)
		top_kobj = top_kobj->parent;
	if (!top_kobj->kset)
		return -EINVAL;

	kset *k = top_kobj->kset;
	const kset_uevent_ops *uevent_ops = k->uevent_ops;

	if (kobj->uevent_suppress)
		return 0;
	if (uevent_ops && uevent_ops->filter && !uevent_ops->filter(k, kobj))
		return 0;

	const char *subsystem = uevent_ops && uevent_ops->name ? uevent_ops->name(k, kobj)
							       : kobject_name(&k->kobj);
	if (!subsystem)
		return 0;

	kobj_uevent_env *env = (kobj_uevent_env *)kzalloc(sizeof(*env), GFP_KERNEL);
	if (!env)
		return -ENOMEM;

	int retval;
	char *devpath = kobject_get_path(kobj, GFP_KERNEL);
	if (!devpath) {
		retval = -ENOENT;
		goto exit;
	}

	retval = add_uevent_var(env, "ACTION=%s", action_string);
	if (retval)
		goto exit;
	retval = add_uevent_var(env, "DEVPATH=%s", devpath);
	if (retval)
		goto exit;
	retval = add_uevent_var(env, "SUBSYSTEM=%s", subsystem);
	if (retval)
		goto exit;
	for (int i = 0; envp_ext && envp_ext[i]; i++) {
		retval = add_uevent_var(env, "%s", envp_ext[i]);
		if (retval)
			goto exit;
	}

	if (uevent_ops && uevent_ops->uevent) {
		retval = uevent_ops->uevent(k, kobj, env);
		if (retval)
			goto exit;
	}

	// Set before the broadcast: it counts even when nobody listens.
	if (action == KOBJ_ADD)
		kobj->state_add_uevent_sent = 1;
	else if (action == KOBJ_UNBIND)
		zap_modalias_env(env);

	{
		mutex_guard g(&uevent_sock_mutex);
		retval = add_uevent_var(env, "SEQNUM=%llu", (unsigned long long)++uevent_seqnum);
		if (!retval)
			retval = kobject_uevent_net_broadcast(kobj, env, action_string, devpath);
	}

exit:
	kfree(devpath);
	kfree(env);
	return retval;
}

int kobject_uevent(kobject *kobj, kobject_action action)
{
	return kobject_uevent_env(kobj, action, nullptr);
}

int kobject_synth_uevent(kobject *kobj, const char *buf, size_t count)
{
	const char *no_uuid_envp[] = {"SYNTH_UUID=0", nullptr};
	kobject_action action;
	const char *action_args = nullptr;
	kobj_uevent_env *env = nullptr;
	const char *msg = nullptr;

	int r = kobject_action_type(buf, count, &action, &action_args);
	if (r) {
		msg = "unknown uevent action string";
		goto out;
	}
	if (!action_args) {
		r = kobject_uevent_env(kobj, action, const_cast<char **>(no_uuid_envp));
		goto out;
	}
	r = kobject_action_args(action_args, count - (size_t)(action_args - buf), &env);
	if (r == -EINVAL) {
		msg = "incorrect uevent action arguments";
		goto out;
	}
	if (r)
		goto out;
	r = kobject_uevent_env(kobj, action, env->envp);
	kfree(env);
out:
	if (r) {
		char *devpath = kobject_get_path(kobj, GFP_KERNEL);
		pr_warn("synth uevent: %s: %s\n", devpath ? devpath : "unknown device",
			msg ? msg : "failed to send uevent");
		kfree(devpath);
	}
	return r;
}

__init int kobject_uevent_init()
{
	return register_pernet_subsys(&uevent_net_ops);
}
postcore_initcall(kobject_uevent_init);

} // namespace zorka
