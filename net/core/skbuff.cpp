// Socket buffers (least form: one linear area).
#include <zorka/bug.h>
#include <zorka/printk.h>
#include <zorka/skbuff.h>
#include <zorka/slab.h>
#include <zorka/string.h>

namespace zorka {

sk_buff *__alloc_skb(unsigned int size, gfp_t priority, int flags, int node)
{
	auto *skb = (sk_buff *)kzalloc(sizeof(sk_buff), priority);
	if (!skb)
		return nullptr;
	skb->head = (unsigned char *)kmalloc(size, priority);
	if (!skb->head) {
		kfree(skb);
		return nullptr;
	}
	refcount_assign(&skb->users, 1);
	skb->data = skb->head;
	skb->end = size;
	return skb;
}

sk_buff *skb_copy_expand(const sk_buff *skb, int newheadroom, int newtailroom, gfp_t priority)
{
	unsigned int size = (unsigned int)newheadroom + skb->len + (unsigned int)newtailroom;
	sk_buff *n = __alloc_skb(size, priority, 0, -1);
	if (!n)
		return nullptr;
	n->data = n->head + newheadroom;
	n->tail = (unsigned int)newheadroom;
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

void skb_over_panic(sk_buff *skb, unsigned int len, void *addr)
{
	pr_emerg("skb_over_panic: text:%px len:%u put:%u head:%px data:%px tail:%#x end:%#x\n", addr,
		 skb->len, len, skb->head, skb->data, skb->tail, skb->end);
	BUG();
}

} // namespace zorka
