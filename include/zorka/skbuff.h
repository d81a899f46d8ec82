// Socket buffers.
//
// First form until the network stack: a linear buffer with head room, data
// and tail room, a reference count and the control block protocols use.
#pragma once

#include <zorka/compiler.h>
#include <zorka/gfp.h>
#include <zorka/refcount.h>
#include <zorka/types.h>

namespace zorka {

struct sock;

struct sk_buff {
	refcount_t users;
	unsigned int len;
	unsigned int data_len; // paged bytes: always 0 in this form
	unsigned char *head;
	unsigned char *data;
	unsigned char *tail;
	unsigned char *end;
	sock *sk;
	char cb[48] __aligned(8);
};

[[nodiscard]] sk_buff *__alloc_skb(unsigned int size, gfp_t gfp, int flags, int node);
[[nodiscard]] inline sk_buff *alloc_skb(unsigned int size, gfp_t gfp) { return __alloc_skb(size, gfp, 0, -1); }
[[nodiscard]] sk_buff *skb_copy_expand(const sk_buff *skb, int newheadroom, int newtailroom, gfp_t gfp);
void consume_skb(sk_buff *skb);
inline void kfree_skb(sk_buff *skb) { consume_skb(skb); }
inline sk_buff *skb_get(sk_buff *skb)
{
	refcount_inc(&skb->users);
	return skb;
}

[[noreturn]] void skb_over_panic(sk_buff *skb, unsigned int sz, void *addr);

inline unsigned int skb_tailroom(const sk_buff *skb)
{
	return skb->data_len ? 0 : (unsigned int)(skb->end - skb->tail);
}

// Appends len bytes and returns where they go.
inline void *skb_put(sk_buff *skb, unsigned int len)
{
	unsigned char *tmp = skb->tail;
	if (unlikely(len > skb_tailroom(skb)))
		skb_over_panic(skb, len, __builtin_return_address(0));
	skb->tail += len;
	skb->len += len;
	return tmp;
}

void *skb_put_data(sk_buff *skb, const void *data, unsigned int len);

// Removes len bytes from the front.
inline unsigned char *skb_pull(sk_buff *skb, unsigned int len)
{
	if (len > skb->len)
		return nullptr;
	skb->len -= len;
	return skb->data += len;
}

} // namespace zorka
