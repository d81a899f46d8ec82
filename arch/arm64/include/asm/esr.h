// Exception syndrome (ESR_ELx) fields, class names and fault-status names.
#pragma once

#include <zorka/types.h>

namespace zorka {

constexpr unsigned ESR_ELx_EC_UNKNOWN = 0x00;
constexpr unsigned ESR_ELx_EC_SYS64 = 0x18;
constexpr unsigned ESR_ELx_EC_FPAC = 0x1c;
constexpr unsigned ESR_ELx_EC_IABT_LOW = 0x20;
constexpr unsigned ESR_ELx_EC_IABT_CUR = 0x21;
constexpr unsigned ESR_ELx_EC_PC_ALIGN = 0x22;
constexpr unsigned ESR_ELx_EC_DABT_LOW = 0x24;
constexpr unsigned ESR_ELx_EC_DABT_CUR = 0x25;
constexpr unsigned ESR_ELx_EC_SP_ALIGN = 0x26;
constexpr unsigned ESR_ELx_EC_SERROR = 0x2f;
constexpr unsigned ESR_ELx_EC_BREAKPT_CUR = 0x31;
constexpr unsigned ESR_ELx_EC_SOFTSTP_CUR = 0x33;
constexpr unsigned ESR_ELx_EC_WATCHPT_CUR = 0x35;
constexpr unsigned ESR_ELx_EC_BRK64 = 0x3c;

constexpr u32 ESR_ELx_IL = 1u << 25;
constexpr u32 ESR_ELx_ISV = 1u << 24;
constexpr u32 ESR_ELx_FnV = 1u << 10;
constexpr u32 ESR_ELx_EA = 1u << 9;
constexpr u32 ESR_ELx_CM = 1u << 8;
constexpr u32 ESR_ELx_S1PTW = 1u << 7;
constexpr u32 ESR_ELx_WNR = 1u << 6;
constexpr u32 ESR_ELx_FSC = 0x3f;
constexpr u32 ESR_ELx_FSC_TYPE = 0x3c;
constexpr u32 ESR_ELx_FSC_FAULT = 0x04;	// translation
constexpr u32 ESR_ELx_FSC_PERM = 0x0c;
constexpr u32 ESR_ELx_BRK64_ISS_COMMENT_MASK = 0xffff;

// BRK immediates with a fixed meaning.
constexpr u16 BUG_BRK_IMM = 0x800;
constexpr u16 FAULT_BRK_IMM = 0x100;
constexpr u16 KPROBES_BRK_IMM = 0x004;
constexpr u16 UPROBES_BRK_IMM = 0x005;
constexpr u16 KPROBES_BRK_SS_IMM = 0x006;

constexpr unsigned esr_class(u64 esr) { return (esr >> 26) & 0x3f; }

// Name of an exception class ("UNRECOGNIZED EC" for unnamed codes).
const char *esr_get_class_string(u64 esr);
// Name of a data/instruction fault-status code (ESR bits 5:0).
const char *esr_fault_status_name(u64 esr);

} // namespace zorka
