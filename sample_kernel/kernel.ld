/* The sample kernel runs where the loader puts a kernel, entered at its first byte. The
   image is everything from sample_kernel_start to sample_kernel_end; the entry state, the
   CRC table and the stack lie behind it. */
OUTPUT_ARCH(mips)
ENTRY(kernel_entry)
SECTIONS
{
  . = 0x80060000;
  sample_kernel_start = .;
  .text : {
    KEEP(*(.text.entry))
    *(EXCLUDE_FILE(*padding.o) .text .text.*)
    *(.rodata .rodata.*)
    KEEP(*(.padding))
    sample_kernel_end = .;
  }
  .data : { *(EXCLUDE_FILE(*padding.o) .data .data.* .sdata .sdata.*) }
  .bss (NOLOAD) : ALIGN(16) {
    *(.bss .bss.* .sbss .sbss.*) *(COMMON)
    . = ALIGN(16);
    . += 8192;
    sample_kernel_stack_top = .;
  }
  /DISCARD/ : { *padding.o(.text .data .bss) *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.note*) *(.gnu.attributes)
                *(.eh_frame*) *(.mdebug*) }
}
ASSERT(SIZEOF(.data) == 0, "sample kernel: initialised data would change the image it checks")
