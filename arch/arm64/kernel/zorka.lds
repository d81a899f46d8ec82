/*
 * Kernel image layout. The image is linked position-independent at
 * KIMAGE_VADDR and relocates itself at boot (RELA and RELR records). The
 * first 64 KiB are the boot header and the PE/COFF headers; sections that
 * get their own permissions start on 64 KiB boundaries, as PE sections do.
 */
#include <asm/memory.h>
#include <asm/boot.h>

OUTPUT_ARCH(aarch64)
ENTRY(_text)

SECTIONS
{
	. = KIMAGE_VADDR;
	_text = .;
	.head.text : { KEEP(*(.head.text)) }

	. = ALIGN(SEGMENT_ALIGN);
	.text : {
		_stext = .;
		KEEP(*(.vectors))
		. = ALIGN(4096);
		__idmap_text_start = .;
		KEEP(*(.idmap.text))
		. = ALIGN(4096);
		__idmap_text_end = .;
		*(.text.hot .text.hot.*)
		*(.text .text.*)
		/* Replacement code of alternative sites, copied over the sites. */
		*(.altinstr_replacement)
		__lock_text_start = .;
		*(.spinlock.text)
		__lock_text_end = .;
	}
	/* Each segment of the kernel map starts and ends on a page. */
	. = ALIGN(SEGMENT_ALIGN);
	_etext = .;

	. = ALIGN(SEGMENT_ALIGN);
	.rodata : {
		__start_rodata = .;
		*(.rodata .rodata.*)
	}

	/* In-kernel test cases (test image only; empty otherwise). */
	.ktest_cases : ALIGN(8) {
		__ktest_cases_start = .;
		KEEP(*(.ktest_cases))
		__ktest_cases_end = .;
	}

	/* Exception-table entries and bug sites, searched by address. */
	__ex_table : ALIGN(4) {
		__start___ex_table = .;
		KEEP(*(__ex_table))
		__stop___ex_table = .;
	}
	__bug_table : ALIGN(4) {
		__start___bug_table = .;
		KEEP(*(__bug_table))
		__stop___bug_table = .;
	}
	/* Alternative instruction sites, patched at boot. */
	.altinstructions : ALIGN(4) {
		__alt_instructions = .;
		KEEP(*(.altinstructions))
		__alt_instructions_end = .;
	}
	__ksymtab : ALIGN(4) {
		__start___ksymtab = .;
		KEEP(*(SORT(___ksymtab+*)))
		__stop___ksymtab = .;
	}
	__ksymtab_gpl : ALIGN(4) {
		__start___ksymtab_gpl = .;
		KEEP(*(SORT(___ksymtab_gpl+*)))
		__stop___ksymtab_gpl = .;
	}
	/* Functions where an error return may be injected. */
	_error_injection_whitelist : ALIGN(8) {
		__start_error_injection_whitelist = .;
		KEEP(*(_error_injection_whitelist))
		__stop_error_injection_whitelist = .;
	}
	/* Dynamic-debug call sites (none in the kernel itself). */
	__dyndbg : ALIGN(8) {
		__start___dyndbg = .;
		KEEP(*(__dyndbg))
		__stop___dyndbg = .;
	}
	__param : ALIGN(8) {
		__start___param = .;
		KEEP(*(__param))
		__stop___param = .;
	}
	/* Early-console drivers, matched against the device tree's stdout-path. */
	__earlycon_table : ALIGN(8) {
		__earlycon_table = .;
		KEEP(*(__earlycon_table))
		__earlycon_table_end = .;
	}
	/* Interrupt-controller drivers, probed against the device tree. */
	__irqchip_of_table : ALIGN(8) {
		__irqchip_of_table = .;
		KEEP(*(__irqchip_of_table))
		__irqchip_of_table_end = .;
	}
	.dynsym : { *(.dynsym) }
	.dynstr : { *(.dynstr) }
	.hash : { *(.hash) }
	.gnu.hash : { *(.gnu.hash) }
	.dynamic : { *(.dynamic) }
	__end_rodata = .;

	/* Start-up only: released once the first user program runs. */
	. = ALIGN(SEGMENT_ALIGN);
	__init_begin = .;
	__inittext_begin = .;
	.init.text : {
		_sinittext = .;
		*(.init.text .init.text.*)
		_einittext = .;
	}
	. = ALIGN(SEGMENT_ALIGN);
	__inittext_end = .;
	__initdata_begin = .;
	.init.data : ALIGN(16) {
		*(.init.data .init.data.*)
		. = ALIGN(8);
		__setup_start = .;
		KEEP(*(.init.setup))
		__setup_end = .;
		. = ALIGN(4);
		/* Initcall levels in run order; each level's sync entries after it. */
		__initcall_start = .;
		KEEP(*(.initcallearly.init))
		__initcall0_start = .;
		KEEP(*(.initcall0.init)) KEEP(*(.initcall0s.init))
		__initcall1_start = .;
		KEEP(*(.initcall1.init)) KEEP(*(.initcall1s.init))
		__initcall2_start = .;
		KEEP(*(.initcall2.init)) KEEP(*(.initcall2s.init))
		__initcall3_start = .;
		KEEP(*(.initcall3.init)) KEEP(*(.initcall3s.init))
		__initcall4_start = .;
		KEEP(*(.initcall4.init)) KEEP(*(.initcall4s.init))
		__initcall5_start = .;
		KEEP(*(.initcall5.init)) KEEP(*(.initcall5s.init)) KEEP(*(.initcallrootfs.init))
		__initcall6_start = .;
		KEEP(*(.initcall6.init)) KEEP(*(.initcall6s.init))
		__initcall7_start = .;
		KEEP(*(.initcall7.init)) KEEP(*(.initcall7s.init))
		__initcall_end = .;
		__con_initcall_start = .;
		KEEP(*(.con_initcall.init))
		__con_initcall_end = .;
	}
	/* Global constructors are not allowed: registration goes through sections. */
	.init_array : { KEEP(*(.init_array .init_array.* .ctors .ctors.*)) }
	/* The image's own relocations, applied by the start-up code. */
	.rela.dyn : ALIGN(8) {
		__rela_start = .;
		*(.rela .rela.*)
		__rela_end = .;
	}
	.relr.dyn : ALIGN(8) {
		__relr_start = .;
		*(.relr.dyn)
		__relr_end = .;
	}
	/* Static per-CPU data: the template copied into every CPU's unit at
	 * boot, then released with the rest of the start-up data. */
	.data..percpu : ALIGN(4096) {
		__per_cpu_load = .;
		__per_cpu_start = .;
		*(.data..percpu..first)
		*(.data..percpu..page_aligned)
		*(.data..percpu)
		__per_cpu_end = .;
	}
	. = ALIGN(SEGMENT_ALIGN);
	__initdata_end = .;
	__init_end = .;

	_data = .;
	.data : {
		_sdata = .;
		*(.data .data.*)
		*(.got .got.plt)
		/* The PE .data section's file size is a multiple of 512. */
		. = ALIGN(0x200);
		_edata = .;
	}

	.bss (NOLOAD) : ALIGN(16) {
		__bss_start = .;
		*(.bss .bss.*)
		*(COMMON)
		. = ALIGN(16);
		__bss_stop = .;
	}
	/*
	 * The boot task's stack, 32 KiB aligned, with the 16 KiB below it left
	 * out of the final kernel map: running off its bottom faults, and the
	 * exception entry sees bit 14 of SP set and moves to the overflow stack.
	 */
	. = ALIGN(. + THREAD_SIZE, THREAD_ALIGN) - THREAD_SIZE;
	__init_stack_guard = .;
	. += THREAD_SIZE;
	.initstack (NOLOAD) : {
		*(.initstack)
	}
	/* Boot translation tables: built with the MMU off, never in .bss. */
	.pgdir (NOLOAD) : ALIGN(4096) {
		idmap_tables = .;
		. += IDMAP_TABLES_SIZE;
		init_tables = .;
		. += INIT_TABLES_SIZE;
		reserved_tables = .;
		. += 4096;
		kernel_top_table = .;
		. += 4096;
	}
	. = ALIGN(SEGMENT_ALIGN);
	_end = .;

	/DISCARD/ : { *(.eh_frame .eh_frame_hdr .note.GNU-stack .comment .interp) }
}

__image_size = ABSOLUTE(_end - _text);
__rela_offset = ABSOLUTE(__rela_start - KIMAGE_VADDR);
__rela_size = ABSOLUTE(__rela_end - __rela_start);
__relr_offset = ABSOLUTE(__relr_start - KIMAGE_VADDR);
__relr_size = ABSOLUTE(__relr_end - __relr_start);
__pecoff_text_size = ABSOLUTE(__initdata_begin - _stext);
__pecoff_data_start = ABSOLUTE(__initdata_begin - _text);
__pecoff_data_size = ABSOLUTE(_end - __initdata_begin);
__pecoff_data_rawsize = ABSOLUTE(_edata - __initdata_begin);
__pecoff_entry = ABSOLUTE(efi_pe_entry - _text);

ASSERT(init_stack == __init_stack_guard + THREAD_SIZE, "the boot stack sits right above its guard")
ASSERT(init_stack % THREAD_ALIGN == 0, "the boot stack is 32 KiB aligned")
ASSERT(SIZEOF(.initstack) == THREAD_SIZE, "the boot stack section holds the stack alone")
ASSERT(SIZEOF(.init_array) == 0, "global constructors are not allowed in the kernel")
ASSERT(_text == KIMAGE_VADDR, "image header must come first")
ASSERT(_stext - _text == 0x10000, "the headers take exactly 64 KiB")
ASSERT(__idmap_text_end - __idmap_text_start <= 0x200000, "ID-map text fits one 2 MiB block")
