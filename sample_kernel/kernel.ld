/* The sample kernel runs where the loader puts a kernel, entered at its first byte. */
OUTPUT_ARCH(mips)
ENTRY(kernel_entry)
SECTIONS
{
  . = 0x80060000;
  .text : { KEEP(*(.text.entry)) *(.text .text.*) *(.rodata .rodata.*) *(.data .data.*) }
  .bss (NOLOAD) : { *(.bss .bss.*) *(COMMON) }
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.note*) *(.gnu.attributes) }
}
