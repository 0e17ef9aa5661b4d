/*
 * The file the boot firmware loads: loader.bin as the one loadable segment at the kernel
 * load address, entered at its first byte. The input is `objcopy -I binary` of
 * loader.bin, its one section renamed to .text.
 */
OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(startup)

PHDRS
{
  image PT_LOAD FLAGS(5);  /* readable, executable */
}

SECTIONS
{
  .text 0x80060000 : {
    startup = .;
    *(.text)
  } :image
}
