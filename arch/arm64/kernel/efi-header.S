/*
 * PE/COFF view of the image, for UEFI firmware: included by head.S right
 * after the boot header. File offsets equal virtual addresses, so the file
 * is the image; no base relocations.
 */
	.balign	8
pe_header:
	.ascii	"PE"
	.short	0
coff_header:
	.short	0xaa64				// Machine: ARM64
	.short	2				// NumberOfSections
	.long	0				// TimeDateStamp
	.long	0				// PointerToSymbolTable
	.long	0				// NumberOfSymbols
	.short	section_table - optional_header	// SizeOfOptionalHeader
	.short	0x206				// executable, no line numbers, no debug info
optional_header:
	.short	0x20b				// PE32+
	.byte	0x02				// MajorLinkerVersion
	.byte	0x14				// MinorLinkerVersion
	.long	__pecoff_text_size		// SizeOfCode
	.long	__pecoff_data_size		// SizeOfInitializedData
	.long	0				// SizeOfUninitializedData
	.long	__pecoff_entry			// AddressOfEntryPoint
	.long	efi_header_end - _head		// BaseOfCode
extra_header_fields:
	.quad	0				// ImageBase
	.long	PE_SECTION_ALIGN		// SectionAlignment
	.long	PE_FILE_ALIGN			// FileAlignment
	.short	0				// MajorOperatingSystemVersion
	.short	0				// MinorOperatingSystemVersion
	.short	1				// MajorImageVersion: the stub's interface
	.short	0				// MinorImageVersion
	.short	0				// MajorSubsystemVersion
	.short	0				// MinorSubsystemVersion
	.long	0				// Win32VersionValue
	.long	__image_size			// SizeOfImage
	.long	efi_header_end - _head		// SizeOfHeaders
	.long	0				// CheckSum
	.short	10				// Subsystem: EFI application
	.short	0				// DllCharacteristics
	.quad	0				// SizeOfStackReserve
	.quad	0				// SizeOfStackCommit
	.quad	0				// SizeOfHeapReserve
	.quad	0				// SizeOfHeapCommit
	.long	0				// LoaderFlags
	.long	(section_table - .) / 8		// NumberOfRvaAndSizes
	.quad	0				// export table
	.quad	0				// import table
	.quad	0				// resource table
	.quad	0				// exception table
	.quad	0				// certificate table
	.quad	0				// base relocation table
section_table:
	.ascii	".text\0\0\0"
	.long	__pecoff_text_size		// VirtualSize
	.long	efi_header_end - _head		// VirtualAddress
	.long	__pecoff_text_size		// SizeOfRawData
	.long	efi_header_end - _head		// PointerToRawData
	.long	0				// PointerToRelocations
	.long	0				// PointerToLineNumbers
	.short	0				// NumberOfRelocations
	.short	0				// NumberOfLineNumbers
	.long	0x60000020			// code, executable, readable

	.ascii	".data\0\0\0"
	.long	__pecoff_data_size		// VirtualSize
	.long	__pecoff_data_start		// VirtualAddress
	.long	__pecoff_data_rawsize		// SizeOfRawData
	.long	__pecoff_data_start		// PointerToRawData
	.long	0
	.long	0
	.short	0
	.short	0
	.long	0xc0000040			// initialised data, readable, writable

	/* The rest of the 64 KiB header area: no-operation instructions. */
	.balignl PE_SECTION_ALIGN, PE_NOP
efi_header_end:

	/*
	 * PE entry point. The UEFI boot stub provides the real one; without it
	 * the firmware gets "unsupported" back instead of a jump into the
	 * kernel's own entry.
	 */
	.pushsection ".text", "ax"
	.balign	16
	.weak	efi_pe_entry
	.type	efi_pe_entry, %function
efi_pe_entry:
	mov	x0, #3				// EFI_UNSUPPORTED, error bit below
	orr	x0, x0, #(1 << 63)
	ret
	.size	efi_pe_entry, . - efi_pe_entry
	.popsection
