/* The bare decoder, run at the loader's link address; the stream is placed behind it. */
OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(bare_start)

SECTIONS
{
  .text 0x81800000 : {
    KEEP(*(.text.bare_start))
    *(.text .text.*)
    *(.rodata .rodata.*)
    *(.data .data.* .sdata .sdata.*)
    *(.bss .bss.* .sbss .sbss.* COMMON)
    bare_end = .;
  } =0

  /DISCARD/ : {
    *(.reginfo) *(.MIPS.abiflags) *(.MIPS.options) *(.pdr) *(.mdebug.*) *(.gnu.attributes)
    *(.comment) *(.note.*) *(.eh_frame) *(.eh_frame_hdr)
  }
}
