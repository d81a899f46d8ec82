// Device-memory accessors.
//
// The raw accessors are single loads and stores of their width, never split
// or merged. readX() orders the load before later memory reads (a DMA buffer
// the device just filled); writeX() orders earlier memory writes before the
// store (a buffer the device is about to read). The _relaxed forms only keep
// device accesses in program order.
#pragma once

#include <zorka/types.h>

namespace zorka {

#ifdef ZORKA_HOST
// Host tests run the same code on ordinary memory.
inline void __raw_writeb(u8 val, volatile void *addr) { *(volatile u8 *)addr = val; }
inline void __raw_writew(u16 val, volatile void *addr) { *(volatile u16 *)addr = val; }
inline void __raw_writel(u32 val, volatile void *addr) { *(volatile u32 *)addr = val; }
inline void __raw_writeq(u64 val, volatile void *addr) { *(volatile u64 *)addr = val; }
inline u8 __raw_readb(const volatile void *addr) { return *(const volatile u8 *)addr; }
inline u16 __raw_readw(const volatile void *addr) { return *(const volatile u16 *)addr; }
inline u32 __raw_readl(const volatile void *addr) { return *(const volatile u32 *)addr; }
inline u64 __raw_readq(const volatile void *addr) { return *(const volatile u64 *)addr; }
inline void __iormb() { __atomic_thread_fence(__ATOMIC_ACQUIRE); }
inline void __iowmb() { __atomic_thread_fence(__ATOMIC_RELEASE); }
#else
// Plain register-offset forms: a hypervisor emulating the access gets a
// syndrome it can decode (no writeback addressing, no pairs).
inline void __raw_writeb(u8 val, volatile void *addr)
{
	__asm__ __volatile__("strb %w0, [%1]" : : "rZ"(val), "r"(addr) : "memory");
}
inline void __raw_writew(u16 val, volatile void *addr)
{
	__asm__ __volatile__("strh %w0, [%1]" : : "rZ"(val), "r"(addr) : "memory");
}
inline void __raw_writel(u32 val, volatile void *addr)
{
	__asm__ __volatile__("str %w0, [%1]" : : "rZ"(val), "r"(addr) : "memory");
}
inline void __raw_writeq(u64 val, volatile void *addr)
{
	__asm__ __volatile__("str %x0, [%1]" : : "rZ"(val), "r"(addr) : "memory");
}
inline u8 __raw_readb(const volatile void *addr)
{
	u8 val;
	__asm__ __volatile__("ldrb %w0, [%1]" : "=r"(val) : "r"(addr) : "memory");
	return val;
}
inline u16 __raw_readw(const volatile void *addr)
{
	u16 val;
	__asm__ __volatile__("ldrh %w0, [%1]" : "=r"(val) : "r"(addr) : "memory");
	return val;
}
inline u32 __raw_readl(const volatile void *addr)
{
	u32 val;
	__asm__ __volatile__("ldr %w0, [%1]" : "=r"(val) : "r"(addr) : "memory");
	return val;
}
inline u64 __raw_readq(const volatile void *addr)
{
	u64 val;
	__asm__ __volatile__("ldr %0, [%1]" : "=r"(val) : "r"(addr) : "memory");
	return val;
}
// Device accesses reach the outer-shareable domain: order against it.
inline void __iormb() { __asm__ __volatile__("dmb oshld" : : : "memory"); }
inline void __iowmb() { __asm__ __volatile__("dmb oshst" : : : "memory"); }
#endif

inline u8 readb_relaxed(const volatile void *a) { return __raw_readb(a); }
inline u16 readw_relaxed(const volatile void *a) { return __raw_readw(a); }
inline u32 readl_relaxed(const volatile void *a) { return __raw_readl(a); }
inline u64 readq_relaxed(const volatile void *a) { return __raw_readq(a); }
inline void writeb_relaxed(u8 v, volatile void *a) { __raw_writeb(v, a); }
inline void writew_relaxed(u16 v, volatile void *a) { __raw_writew(v, a); }
inline void writel_relaxed(u32 v, volatile void *a) { __raw_writel(v, a); }
inline void writeq_relaxed(u64 v, volatile void *a) { __raw_writeq(v, a); }

inline u8 readb(const volatile void *a) { u8 v = __raw_readb(a); __iormb(); return v; }
inline u16 readw(const volatile void *a) { u16 v = __raw_readw(a); __iormb(); return v; }
inline u32 readl(const volatile void *a) { u32 v = __raw_readl(a); __iormb(); return v; }
inline u64 readq(const volatile void *a) { u64 v = __raw_readq(a); __iormb(); return v; }
inline void writeb(u8 v, volatile void *a) { __iowmb(); __raw_writeb(v, a); }
inline void writew(u16 v, volatile void *a) { __iowmb(); __raw_writew(v, a); }
inline void writel(u32 v, volatile void *a) { __iowmb(); __raw_writel(v, a); }
inline void writeq(u64 v, volatile void *a) { __iowmb(); __raw_writeq(v, a); }

// Block fill and copy for device memory: the device-side address sets the
// alignment, so the device never sees an unaligned wide access.
void __memset_io(volatile void *dst, int c, size_t count);
void __memcpy_toio(volatile void *to, const void *from, size_t count);
void __memcpy_fromio(void *to, const volatile void *from, size_t count);

inline void memset_io(volatile void *dst, int c, size_t count) { __memset_io(dst, c, count); }
inline void memcpy_toio(volatile void *to, const void *from, size_t count) { __memcpy_toio(to, from, count); }
inline void memcpy_fromio(void *to, const volatile void *from, size_t count) { __memcpy_fromio(to, from, count); }

#ifndef ZORKA_HOST
// Maps device registers (uncached, device nGnRE); NULL on failure.
void *ioremap(phys_addr_t phys_addr, size_t size);
void *ioremap_prot(phys_addr_t phys_addr, size_t size, u64 prot);
void iounmap(volatile void *addr);
#endif

} // namespace zorka
