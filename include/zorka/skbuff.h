// Socket buffers.
//
// Least form until the network stack exists: one linear data area with its
// head, data pointer and tail and end offsets, and the append operations
// attribute writers use, a reference count, the owning socket and the
// control block protocols use. data_len counts paged data, of which there
// is never any yet; a buffer that has some has no usable tail room.
#pragma once

#include <zorka/compiler.h>
#include <zorka/gfp.h>
#include <zorka/refcount.h>
#include <zorka/string.h>
#include <zorka/types.h>

namespace zorka {

struct sock;

struct sk_buff {
	refcount_t users;
	unsigned int len;      // bytes of data, linear and paged
	unsigned int data_len; // paged bytes
	unsigned char *head;
	unsigned char *data;
	unsigned int tail; // offsets from head
	unsigned int end;
	sock *sk;
	alignas(8) char cb[48];
};

[[nodiscard]] sk_buff *__alloc_skb(unsigned int size, gfp_t priority, int flags, int node);
[[nodiscard]] inline sk_buff *alloc_skb(unsigned int size, gfp_t priority)
{
	return __alloc_skb(size, priority, 0, -1);
}
// A copy of the data with the head and tail room asked for.
[[nodiscard]] sk_buff *skb_copy_expand(const sk_buff *skb, int newheadroom, int newtailroom,
				       gfp_t priority);
// Drops a reference; the last frees the buffer.
void consume_skb(sk_buff *skb);
inline void kfree_skb(sk_buff *skb) { consume_skb(skb); }
inline sk_buff *skb_get(sk_buff *skb)
{
	refcount_inc(&skb->users);
	return skb;
}

// An append past the end: a fatal kernel bug.
[[noreturn]] void skb_over_panic(sk_buff *skb, unsigned int len, void *addr);

inline bool skb_is_nonlinear(const sk_buff *skb) { return skb->data_len; }
inline unsigned char *skb_tail_pointer(const sk_buff *skb) { return skb->head + skb->tail; }

inline int skb_tailroom(const sk_buff *skb)
{
	return skb_is_nonlinear(skb) ? 0 : (int)(skb->end - skb->tail);
}

inline void *__skb_put(sk_buff *skb, unsigned int len)
{
	void *tmp = skb_tail_pointer(skb);
	skb->tail += len;
	skb->len += len;
	return tmp;
}

// The appended area, uninitialised.
inline void *skb_put(sk_buff *skb, unsigned int len)
{
	void *tmp = skb_tail_pointer(skb);
	if (unlikely(skb->end - skb->tail < len))
		skb_over_panic(skb, len, __builtin_return_address(0));
	skb->tail += len;
	skb->len += len;
	return tmp;
}

inline void *skb_put_zero(sk_buff *skb, unsigned int len)
{
	void *tmp = skb_put(skb, len);
	memset(tmp, 0, len);
	return tmp;
}

inline void *skb_put_data(sk_buff *skb, const void *data, unsigned int len)
{
	void *tmp = skb_put(skb, len);
	memcpy(tmp, data, len);
	return tmp;
}

// Removes len bytes from the front.
inline unsigned char *skb_pull(sk_buff *skb, unsigned int len)
{
	if (len > skb->len)
		return nullptr;
	skb->len -= len;
	return skb->data += len;
}

} // namespace zorka
