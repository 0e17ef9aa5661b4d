/* Test programs: one loadable segment, at 0x80060000 unless linked elsewhere, entered at
   its first byte. */
OUTPUT_ARCH(mips)
ENTRY(start)
SECTIONS
{
  . = DEFINED(program_link_address) ? program_link_address : 0x80060000;
  .text : { *(.text .text.*) *(.rodata .rodata.*) *(.data .data.*) }
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.note*) *(.gnu.attributes) }
}
