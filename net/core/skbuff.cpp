// Socket buffers (least form: one linear area).
#include <zorka/bug.h>
#include <zorka/printk.h>
#include <zorka/skbuff.h>
#include <zorka/slab.h>

namespace zorka {

sk_buff *alloc_skb(unsigned int size, gfp_t priority)
{
	auto *skb = (sk_buff *)kzalloc(sizeof(sk_buff), priority);
	if (!skb)
		return nullptr;
	skb->head = (unsigned char *)kmalloc(size, priority);
	if (!skb->head) {
		kfree(skb);
		return nullptr;
	}
	skb->data = skb->head;
	skb->end = size;
	return skb;
}

void consume_skb(sk_buff *skb)
{
	if (!skb)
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
