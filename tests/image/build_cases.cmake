# Image builds that must be refused, or that are bootable just at a limit, each built at
# test time in a project of its own (build_case/) so that a failing build is the result.
#
# name | expect | pattern in the output | objects | payload | loader_add_image options
#
# Expect: built, refused (by the build) or unconfigured (refused when configuring).
# Objects: "base" = startup.o + texts.o, whose code and texts take IMAGE_FIXTURE_PREFIX
# (96) bytes. Payload: a stream, LENGTH PROPERTIES SIZE_LOW [SIZE_HIGH] of its header and
# words of fixture_file (its data decodes to SIZE bytes unless cut short by LENGTH), or
# "kernel ..." (build_case/CMakeLists.txt). Figures:
# the kernel room is 24772608 bytes; an image of 256 bytes puts the stack top at
# 0x81802120, so lc + lp = 12 (12590296 bytes of work area) ends at physical 0x02403DF8.
set(image_build_cases
  "short_stream|refused|refused: stream is 12 bytes, shorter than its 13-byte header|base|12 0x6D 1000|"
  "kernel_room_exceeded|refused|refused: declared kernel size 24772609 bytes exceeds the kernel room of 24772608 bytes|base|160 0x6D 24772609|"
  "kernel_room_exact|built|room used 24772608 of 24772608|base|8000 0x6D 24772608|"
  "kernel_size_unknown|built|up to the end marker|base|160 0x6D 0xFFFFFFFF 0xFFFFFFFF|"
  "copy_overlaps_loaded_image|refused|refused: start-up copy of 24772640 bytes exceeds 24772608 bytes: it would overlap the image loaded at 0x80060000|base|24772513 0x6D 1000|RAM_SIZE 0x4000000"
  "copy_exact|built|start-up copy +0x81800000 \\.\\. 0x82FA0000 +24772608 bytes|base|24772512 0x6D 1000|RAM_SIZE 0x4000000"
  "work_area_beyond_ram|refused|refused: prob_work_area ends at physical 0x02403DF8, beyond the board's RAM of 33554432 bytes \\(LOADER_RAM_SIZE\\)|base|160 44 1000|"
  "work_area_at_ram_end|built|RAM used up to physical 0x02403DF8 of 0x02403DF8|base|160 44 1000|RAM_SIZE 0x02403DF8"
  "properties_225|refused|refused: stream properties byte 225 is 225 or more|base|160 225 1000|"
  "properties_255|refused|refused: stream properties byte 255 is 225 or more|base|160 255 1000|"
  "properties_224|built|lc 8 lp 4 pb 4|base|160 224 1000|RAM_SIZE 0x4000000"
  "allow_unbootable_room|built|warning, unbootable image allowed: declared kernel size 24772609 bytes|base|160 0x6D 24772609|ALLOW_UNBOOTABLE"
  "allow_unbootable_short|built|warning, unbootable image allowed: stream is 12 bytes|base|12 0x6D 1000|ALLOW_UNBOOTABLE"
  "data_section|refused|loader: \\.data is not empty|forbidden_data|160 0x6D 1000|"
  "sdata_section|refused|loader: \\.sdata/\\.sbss is not empty|forbidden_sdata|160 0x6D 1000|"
  "bss_section|refused|loader: \\.bss is not empty|forbidden_bss|160 0x6D 1000|"
  "rodata_section|refused|loader: \\.rodata is not empty|forbidden_rodata|160 0x6D 1000|"
  "static_constructor|refused|loader: static constructors or destructors|forbidden_init_array|160 0x6D 1000|"
  "startup_not_first|refused|loader: startup is not the image's first byte|late_startup|160 0x6D 1000|"
  # The stream as the board decodes it, on the host.
  "stream_checked|built|checked +stream decodes to 1000 bytes, its declared size|base|160 0x6D 1000|"
  "stream_cut_short|refused|refused: stream does not decode: data error after [0-9]+ of the declared 100000 bytes|base|60 0x6D 100000|"
  "stream_header_only|refused|refused: stream does not decode: data error after 0 of the declared 1000 bytes|base|13 0x6D 1000|"
  "stream_four_data_bytes|refused|refused: stream does not decode: data error after 0 of the declared 1000 bytes|base|17 0x6D 1000|"
  "stream_noise_behind_header|refused|refused: stream does not decode: data error|base|160 0x6D 1000 noise|"
  "stream_early_end_marker|refused|refused: stream ends in an end marker after 1000 bytes, short of its declared 5000 bytes|base|160 0x6D 5000 end-after=1000|"
  "stream_end_marker_beyond_room|refused|refused: stream does not decode: data error after 24772608 bytes, before an end marker within the kernel room|base|8000 0x6D 0xFFFFFFFF 0xFFFFFFFF end-after=24772609|"
  "stream_declares_nothing|refused|refused: stream decodes to 0 bytes: there is no kernel to start|base|160 0x6D 0|"
  "stream_only_end_marker|refused|refused: stream decodes to 0 bytes|base|160 0x6D 0xFFFFFFFF 0xFFFFFFFF end-after=0|"
  # 4 GiB declared: the loader takes the low half, 0, and stops before the end marker.
  "stream_declares_4_gib|refused|refused: stream decodes to 0 bytes|base|160 0x6D 0 1 end-after=1000|"
  # Declared far beyond the room, with data running past it: decoded up to the room only.
  "stream_declared_and_data_beyond_room|refused|refused: stream does not decode: data error after 24772608 of the declared 4294967294 bytes|base|8000 0x6D 0xFFFFFFFE 0 end-after=24772609|"
  "stream_empty|refused|^mkimage: error: stream [^ ]*/case\\.lzma is empty: there is no stream header to pack$|base|0 0x6D 1000|ALLOW_UNBOOTABLE"
  "stream_of_an_elf_file|refused|refused: stream decodes to an ELF file: the loader takes a raw binary .* mips-linux-gnu-objcopy -O binary vmlinux kernel\\.bin|base|160 0x6D 1000 elf|"
  "allow_unbootable_data_error|built|warning, unbootable image allowed: stream does not decode|base|17 0x6D 1000|ALLOW_UNBOOTABLE"
  # A kernel file: checked before it is compressed, its stream decoded back to it.
  "kernel_checked|built|checked +stream decodes to 20000 bytes, equal to the kernel|base|kernel kernel 20000|"
  "kernel_empty|refused|refused: kernel [^ ]*/case\\.bin is empty: there is no kernel to start|base|kernel empty|"
  "kernel_elf|refused|refused: kernel [^ ]*/case\\.bin is an ELF file: the loader takes a raw binary linked at 0x80060000 and entered at its first byte \\(from vmlinux: mips-linux-gnu-objcopy -O binary vmlinux kernel\\.bin\\)|base|kernel elf 20000|"
  "kernel_directory|unconfigured|KERNEL [^ ]*/case\\.bin is a directory, not a file|base|kernel directory|"
  "allow_unbootable_empty_kernel|built|warning, unbootable image allowed: kernel [^ ]*/case\\.bin is empty|base|kernel empty|ALLOW_UNBOOTABLE"
  # The RAM size, checked when configuring.
  "ram_size_not_a_number|unconfigured|RAM_SIZE 'abc' is not a number|base|160 0x6D 1000|RAM_SIZE abc"
  "ram_size_beyond_4_gib|unconfigured|RAM_SIZE '0x100000000' is too large|base|160 0x6D 1000|RAM_SIZE 0x100000000"
  "ram_size_negative|unconfigured|RAM_SIZE '-1' is negative|base|160 0x6D 1000|RAM_SIZE -1"
  "ram_size_zero|unconfigured|RAM_SIZE '0' is zero|base|160 0x6D 1000|RAM_SIZE 0"
  "ram_size_largest|built|RAM used up to physical 0x[0-9A-F]+ of 0xFFFFFFFF|base|160 0x6D 1000|RAM_SIZE 4294967295"
)

foreach(row IN LISTS image_build_cases)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 expect)
  list(GET fields 2 pattern)
  list(GET fields 3 objects)
  list(GET fields 4 payload)
  list(GET fields 5 options)
  separate_arguments(options UNIX_COMMAND "${options}")
  if(objects STREQUAL "base")
    set(objects ${base_objects})
  elseif(objects STREQUAL "late_startup")
    set(objects ${fixture_objects}/late_startup.o ${fixture_objects}/texts.o)
  else()
    set(objects ${base_objects} ${fixture_objects}/${objects}.o)
  endif()
  list(JOIN objects "\\;" objects)
  list(JOIN options "\\;" options)
  add_test(NAME image_build_${name}
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/build_case.sh
            ${CMAKE_CURRENT_SOURCE_DIR}/build_case
            ${CMAKE_CURRENT_BINARY_DIR}/cases/${name}
            ${expect} ${pattern}
            -DLOADER_SOURCE_DIR=${CMAKE_SOURCE_DIR}
            -DLOADER_MKIMAGE=$<TARGET_FILE:loader_mkimage>
            -DCASE_FIXTURE_FILE=$<TARGET_FILE:image_fixture_file>
            -DCASE_OBJECTS=${objects}
            "-DCASE_PAYLOAD=${payload}"
            -DCASE_OPTIONS=${options})
endforeach()
