/*
 * The loader as it runs: one piece of memory from the link address to the end of the
 * stream, then loader_globals, the stack and prob_work_area behind it, outside the image.
 *
 * loader_uart_thr, loader_uart_lsr and loader_ram_size are set by the image build (--defsym).
 * Link with --gc-sections --orphan-handling=error: any section not named here fails.
 */
OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(startup)

loader_link_address = 0x81800000;
loader_kernel_base = 0x80060000;

SECTIONS
{
  .text loader_link_address : {
    /* startup is the image's first byte: the firmware jumps there. */
    KEEP(*(.text.startup))
    *(.text .text.*)

    . = ALIGN(4);
    loader_texts_start = .;
    /* lp_Print hands this one to console_write after every print. */
    KEEP(*(.loader_text_empty))
    KEEP(*(.loader_text.*))

    /* Also the last text's zero filler. */
    . = ALIGN(4);
    loader_stream_start = .;
    KEEP(*(.loader_stream))
    loader_stream_end = .;
  } =0

  /* Behind the image and not part of it. */
  loader_globals = ALIGN(loader_stream_end, 32);
  loader_globals_end = loader_globals + 32;
  loader_stack_top = loader_globals_end + 8192;
  /* o32: boot_main's callee argument save area lies above the first sp. */
  loader_first_sp = loader_stack_top - 16;
  prob_work_area = loader_stack_top;
  /* RAM runs from physical 0; kseg0 sees at most 512 MiB of it. */
  loader_ram_end = 0x80000000 + MIN(loader_ram_size, 0x20000000);

  /*
   * The image has no initialised or zeroed data: every global is a field of
   * loader_globals, cleared by startup. These sections only catch what must not be,
   * used or not (KEEP: the garbage collection would hide an unused one).
   */
  .loader_no_data : {
    loader_no_data_start = .;
    KEEP(*(.data .data.* .gnu.linkonce.d.*))
    loader_no_data_end = .;
  }
  .loader_no_sdata : {
    loader_no_sdata_start = .;
    KEEP(*(.sdata .sdata.* .sbss .sbss.* .scommon .lit4 .lit8 .gnu.linkonce.s.*))
    loader_no_sdata_end = .;
  }
  .loader_no_bss : {
    loader_no_bss_start = .;
    KEEP(*(.bss .bss.* COMMON .gnu.linkonce.b.*))
    loader_no_bss_end = .;
  }
  .loader_no_rodata : {
    loader_no_rodata_start = .;
    KEEP(*(.rodata .rodata.* .gnu.linkonce.r.*))
    loader_no_rodata_end = .;
  }
  .loader_no_ctors : {
    loader_no_ctors_start = .;
    KEEP(*(.init_array .init_array.* .preinit_array .fini_array .fini_array.* .ctors .ctors.* .dtors .dtors.*))
    loader_no_ctors_end = .;
  }

  /* Debugging information stays in the linked ELF only. */
  .debug_info 0 : { *(.debug_info .gnu.linkonce.wi.*) }
  .debug_abbrev 0 : { *(.debug_abbrev) }
  .debug_line 0 : { *(.debug_line .debug_line.* .debug_line_end) }
  .debug_line_str 0 : { *(.debug_line_str) }
  .debug_str 0 : { *(.debug_str) }
  .debug_str_offsets 0 : { *(.debug_str_offsets) }
  .debug_addr 0 : { *(.debug_addr) }
  .debug_aranges 0 : { *(.debug_aranges) }
  .debug_ranges 0 : { *(.debug_ranges) }
  .debug_rnglists 0 : { *(.debug_rnglists) }
  .debug_loc 0 : { *(.debug_loc) }
  .debug_loclists 0 : { *(.debug_loclists) }
  .debug_frame 0 : { *(.debug_frame) }

  /* Assembler and compiler notes; nothing on the board reads them. */
  /DISCARD/ : {
    *(.reginfo) *(.MIPS.abiflags) *(.MIPS.options) *(.pdr) *(.mdebug.*) *(.gnu.attributes)
    *(.comment) *(.note.*) *(.eh_frame) *(.eh_frame_hdr) *(.gcc_except_table*)
  }
}

ASSERT(startup == loader_link_address,
  "loader: startup is not the image's first byte (it must be alone in .text.startup)")
ASSERT(loader_no_data_end == loader_no_data_start,
  "loader: .data is not empty: globals live only in loader_globals")
ASSERT(loader_no_sdata_end == loader_no_sdata_start,
  "loader: .sdata/.sbss is not empty: globals live only in loader_globals (build with -G0)")
ASSERT(loader_no_bss_end == loader_no_bss_start,
  "loader: .bss is not empty: globals live only in loader_globals")
ASSERT(loader_no_rodata_end == loader_no_rodata_start,
  "loader: .rodata is not empty: texts go through LOADER_TEXT, switches need -fno-jump-tables")
ASSERT(loader_no_ctors_end == loader_no_ctors_start,
  "loader: static constructors or destructors: nothing would run them")
ASSERT(DEFINED(loader_uart_thr) && DEFINED(loader_uart_lsr),
  "loader: loader_uart_thr and loader_uart_lsr must be set by the image build")
