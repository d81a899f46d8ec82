// Socket buffers, first form (see include/zorka/skbuff.h).
#include <zorka/bug.h>
#include <zorka/printk.h>
#include <zorka/skbuff.h>
#include <zorka/slab.h>
#include <zorka/string.h>

namespace zorka {

sk_buff *__alloc_skb(unsigned int size, gfp_t gfp, int flags, int node)
{
	sk_buff *skb = (sk_buff *)kzalloc(sizeof(*skb), gfp);
	if (!skb)
		return nullptr;
	skb->head = (unsigned char *)kmalloc(size ? size : 1, gfp);
	if (!skb->head) {
		kfree(skb);
		return nullptr;
	}
	refcount_assign(&skb->users, 1);
	skb->data = skb->tail = skb->head;
	skb->end = skb->head + size;
	return skb;
}

sk_buff *skb_copy_expand(const sk_buff *skb, int newheadroom, int newtailroom, gfp_t gfp)
{
	unsigned int size = (unsigned int)newheadroom + skb->len + (unsigned int)newtailroom;
	sk_buff *n = __alloc_skb(size, gfp, 0, -1);
	if (!n)
		return nullptr;
	n->data = n->tail = n->head + newheadroom;
	skb_put_data(n, skb->data, skb->len);
	memcpy(n->cb, skb->cb, sizeof(n->cb));
	n->sk = skb->sk;
	return n;
}

void consume_skb(sk_buff *skb)
{
	if (!skb || !refcount_dec_and_test(&skb->users))
		return;
	kfree(skb->head);
	kfree(skb);
}

void skb_over_panic(sk_buff *skb, unsigned int sz, void *addr)
{
	pr_emerg("skbuff: skb_over_panic: text:%p len:%u put:%u\n", addr, skb->len, sz);
	BUG();
}

void *skb_put_data(sk_buff *skb, const void *data, unsigned int len)
{
	void *p = skb_put(skb, len);
	memcpy(p, data, len);
	return p;
}

} // namespace zorka
