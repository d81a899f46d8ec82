// ELF hardware-capability numbers: bits of hwcap_word (HWCAP in the low 32
// bits, HWCAP2 above), and the 32-bit ones.
#pragma once

namespace zorka {

constexpr unsigned KERNEL_HWCAP_FP = 0;
constexpr unsigned KERNEL_HWCAP_ASIMD = 1;
constexpr unsigned KERNEL_HWCAP_EVTSTRM = 2;
constexpr unsigned KERNEL_HWCAP_AES = 3;
constexpr unsigned KERNEL_HWCAP_PMULL = 4;
constexpr unsigned KERNEL_HWCAP_SHA1 = 5;
constexpr unsigned KERNEL_HWCAP_SHA2 = 6;
constexpr unsigned KERNEL_HWCAP_CRC32 = 7;
constexpr unsigned KERNEL_HWCAP_ATOMICS = 8;
constexpr unsigned KERNEL_HWCAP_FPHP = 9;
constexpr unsigned KERNEL_HWCAP_ASIMDHP = 10;
constexpr unsigned KERNEL_HWCAP_CPUID = 11;
constexpr unsigned KERNEL_HWCAP_ASIMDRDM = 12;
constexpr unsigned KERNEL_HWCAP_JSCVT = 13;
constexpr unsigned KERNEL_HWCAP_FCMA = 14;
constexpr unsigned KERNEL_HWCAP_LRCPC = 15;
constexpr unsigned KERNEL_HWCAP_DCPOP = 16;
constexpr unsigned KERNEL_HWCAP_SHA3 = 17;
constexpr unsigned KERNEL_HWCAP_SM3 = 18;
constexpr unsigned KERNEL_HWCAP_SM4 = 19;
constexpr unsigned KERNEL_HWCAP_ASIMDDP = 20;
constexpr unsigned KERNEL_HWCAP_SHA512 = 21;
constexpr unsigned KERNEL_HWCAP_SVE = 22;
constexpr unsigned KERNEL_HWCAP_ASIMDFHM = 23;
constexpr unsigned KERNEL_HWCAP_DIT = 24;
constexpr unsigned KERNEL_HWCAP_USCAT = 25;
constexpr unsigned KERNEL_HWCAP_ILRCPC = 26;
constexpr unsigned KERNEL_HWCAP_FLAGM = 27;
constexpr unsigned KERNEL_HWCAP_SSBS = 28;
constexpr unsigned KERNEL_HWCAP_SB = 29;
constexpr unsigned KERNEL_HWCAP_PACA = 30;
constexpr unsigned KERNEL_HWCAP_PACG = 31;
constexpr unsigned KERNEL_HWCAP_DCPODP = 32;
constexpr unsigned KERNEL_HWCAP_SVE2 = 33;
constexpr unsigned KERNEL_HWCAP_SVEAES = 34;
constexpr unsigned KERNEL_HWCAP_SVEPMULL = 35;
constexpr unsigned KERNEL_HWCAP_SVEBITPERM = 36;
constexpr unsigned KERNEL_HWCAP_SVESHA3 = 37;
constexpr unsigned KERNEL_HWCAP_SVESM4 = 38;
constexpr unsigned KERNEL_HWCAP_FLAGM2 = 39;
constexpr unsigned KERNEL_HWCAP_FRINT = 40;
constexpr unsigned KERNEL_HWCAP_SVEI8MM = 41;
constexpr unsigned KERNEL_HWCAP_SVEF32MM = 42;
constexpr unsigned KERNEL_HWCAP_SVEF64MM = 43;
constexpr unsigned KERNEL_HWCAP_SVEBF16 = 44;
constexpr unsigned KERNEL_HWCAP_I8MM = 45;
constexpr unsigned KERNEL_HWCAP_BF16 = 46;
constexpr unsigned KERNEL_HWCAP_DGH = 47;
constexpr unsigned KERNEL_HWCAP_RNG = 48;
constexpr unsigned KERNEL_HWCAP_BTI = 49;
constexpr unsigned KERNEL_HWCAP_MTE = 50;
constexpr unsigned KERNEL_HWCAP_ECV = 51;
constexpr unsigned KERNEL_HWCAP_AFP = 52;
constexpr unsigned KERNEL_HWCAP_RPRES = 53;
constexpr unsigned KERNEL_HWCAP_MTE3 = 54;

// 32-bit hwcaps (the bits the feature registers decide).
constexpr unsigned COMPAT_HWCAP_VFP = 1u << 6;
constexpr unsigned COMPAT_HWCAP_NEON = 1u << 12;
constexpr unsigned COMPAT_HWCAP_VFPv3 = 1u << 13;
constexpr unsigned COMPAT_HWCAP_VFPv4 = 1u << 16;
constexpr unsigned COMPAT_HWCAP2_AES = 1u << 0;
constexpr unsigned COMPAT_HWCAP2_PMULL = 1u << 1;
constexpr unsigned COMPAT_HWCAP2_SHA1 = 1u << 2;
constexpr unsigned COMPAT_HWCAP2_SHA2 = 1u << 3;
constexpr unsigned COMPAT_HWCAP2_CRC32 = 1u << 4;

} // namespace zorka
