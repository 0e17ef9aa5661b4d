# Image builds that must be refused, or that are bootable just at a limit, each built at
# test time in a project of its own (build_case/) so that a failing build is the result.
#
# name | expect | pattern in the build's output | objects | stream | loader_add_image options
#
# Objects: "base" = startup.o + texts.o, whose code and texts take IMAGE_FIXTURE_PREFIX
# (96) bytes. Stream: LENGTH PROPERTIES SIZE_LOW [SIZE_HIGH] of its header. Figures:
# the kernel room is 24772608 bytes; an image of 256 bytes puts the stack top at
# 0x81802120, so lc + lp = 12 (12590296 bytes of work area) ends at physical 0x02403DF8.
set(image_build_cases
  "short_stream|refused|refused: stream is 12 bytes, shorter than its 13-byte header|base|12 0x6D 1000|"
  "kernel_room_exceeded|refused|refused: declared kernel size 24772609 bytes exceeds the kernel room of 24772608 bytes|base|160 0x6D 24772609|"
  "kernel_room_exact|built|room used 24772608 of 24772608|base|160 0x6D 24772608|"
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
)

foreach(row IN LISTS image_build_cases)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 expect)
  list(GET fields 2 pattern)
  list(GET fields 3 objects)
  list(GET fields 4 stream)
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
            -DCASE_STREAM=${stream}
            -DCASE_OPTIONS=${options})
endforeach()
