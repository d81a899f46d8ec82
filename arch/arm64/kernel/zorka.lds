/*
 * Kernel image layout. The early start-up is a first form: the image is linked
 * at the address the boot loader places it (RAM + 2 MiB on QEMU virt) and runs
 * from there with an identity map.
 */
OUTPUT_ARCH(aarch64)
ENTRY(_text)

KERNEL_LOAD_ADDR = 0x40200000;

SECTIONS
{
	. = KERNEL_LOAD_ADDR;
	_text = .;
	.head.text : { KEEP(*(.head.text)) }

	. = ALIGN(2048);
	.text : {
		_stext = .;
		KEEP(*(.vectors))
		*(.text.hot .text.hot.*)
		*(.text .text.*)
		_etext = .;
	}

	. = ALIGN(4096);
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
	__end_rodata = .;

	/* Start-up only: released once the first user program runs. */
	. = ALIGN(4096);
	__init_begin = .;
	.init.text : {
		_sinittext = .;
		*(.init.text .init.text.*)
		_einittext = .;
	}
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
	. = ALIGN(4096);
	__init_end = .;

	.data : {
		_sdata = .;
		*(.data .data.*)
		_edata = .;
	}

	.bss (NOLOAD) : ALIGN(16) {
		__bss_start = .;
		*(.bss .bss.*)
		*(COMMON)
		. = ALIGN(16);
		__bss_stop = .;
	}
	. = ALIGN(4096);
	.pgdir (NOLOAD) : {
		idmap_pg_dir = .;
		. += 4096;
	}
	. = ALIGN(4096);
	_end = .;

	/DISCARD/ : { *(.eh_frame .eh_frame_hdr .note.GNU-stack .comment) }
}

__image_size = _end - _text;

ASSERT(SIZEOF(.init_array) == 0, "global constructors are not allowed in the kernel")
ASSERT(_text == KERNEL_LOAD_ADDR, "image header must come first")
