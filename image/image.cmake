# Building a loader image: compress the kernel, link the loader at its link address with
# the stream behind its texts, cut loader.bin out of the link, wrap it into loader.elf and
# check the result against the limits within which it boots.
#
# loader_add_image(NAME <target> (KERNEL <file> | STREAM <file>)
#                  [LC n] [LP n] [PB n] [DICT bytes]
#                  [OBJECTS obj...] [DEPENDS target-or-file...]
#                  [UART_THR address] [UART_LSR address] [RAM_SIZE bytes]
#                  [ALLOW_UNBOOTABLE] [EXCLUDE_FROM_ALL]
#                  OUTPUT_DIR <dir>)
#
# KERNEL is compressed with the LZMA SDK's encoder (lc 1, lp 2, pb 2, 8 MiB dictionary
# unless given); STREAM is a ready LZMA-alone stream, taken as it is. OBJECTS defaults to
# every target object (global property LOADER_TARGET_OBJECTS). RAM_SIZE, UART_THR and
# UART_LSR default to LOADER_RAM_SIZE, LOADER_UART_THR and LOADER_UART_LSR.
# ALLOW_UNBOOTABLE turns the build's refusals into warnings (for tests only).
#
# Writes <dir>/loader.bin, <dir>/loader.elf, <dir>/loader.map and <dir>/loader.layout;
# the intermediate files lie in <dir>/link. A refused image leaves no loader.bin or
# loader.elf.

find_program(LOADER_LZMA_ALONE lzma_alone REQUIRED)

function(loader_add_image)
  cmake_parse_arguments(ARG "ALLOW_UNBOOTABLE;EXCLUDE_FROM_ALL"
    "NAME;KERNEL;STREAM;LC;LP;PB;DICT;UART_THR;UART_LSR;RAM_SIZE;OUTPUT_DIR"
    "OBJECTS;DEPENDS" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "loader_add_image: unexpected arguments: ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_NAME OR NOT ARG_OUTPUT_DIR)
    message(FATAL_ERROR "loader_add_image: NAME and OUTPUT_DIR are required")
  endif()
  if((ARG_KERNEL AND ARG_STREAM) OR (NOT ARG_KERNEL AND NOT ARG_STREAM))
    message(FATAL_ERROR "loader_add_image(${ARG_NAME}): give exactly one of KERNEL and STREAM")
  endif()
  if(ARG_STREAM AND (DEFINED ARG_LC OR DEFINED ARG_LP OR DEFINED ARG_PB OR DEFINED ARG_DICT))
    message(FATAL_ERROR "loader_add_image(${ARG_NAME}): LC, LP, PB and DICT apply to KERNEL only")
  endif()

  foreach(p LC:1:8 LP:2:4 PB:2:4)
    string(REPLACE ":" ";" p "${p}")
    list(GET p 0 key)
    list(GET p 1 default)
    list(GET p 2 max)
    if(NOT DEFINED ARG_${key})
      set(ARG_${key} ${default})
    endif()
    if(NOT ARG_${key} MATCHES "^[0-9]$" OR ARG_${key} GREATER max)
      message(FATAL_ERROR "loader_add_image(${ARG_NAME}): ${key} ${ARG_${key}} is not 0 to ${max}")
    endif()
  endforeach()
  if(NOT DEFINED ARG_DICT)
    set(ARG_DICT 8388608)
  endif()
  math(EXPR dict "${ARG_DICT}")
  set(dict_bits "")
  foreach(bits RANGE 12 30)
    math(EXPR v "1 << ${bits}")
    if(v EQUAL dict)
      set(dict_bits ${bits})
    endif()
  endforeach()
  if(dict_bits STREQUAL "")
    message(FATAL_ERROR "loader_add_image(${ARG_NAME}): DICT ${ARG_DICT} is not a power of two "
                        "from 4096 to 1073741824 bytes")
  endif()

  foreach(pair "UART_THR;LOADER_UART_THR;0xB8020000" "UART_LSR;LOADER_UART_LSR;0xB8020014"
               "RAM_SIZE;LOADER_RAM_SIZE;0x2000000")
    list(GET pair 0 key)
    list(GET pair 1 var)
    list(GET pair 2 default)
    if(NOT DEFINED ARG_${key})
      if(DEFINED ${var} AND NOT "${${var}}" STREQUAL "")
        set(ARG_${key} ${${var}})
      else()
        set(ARG_${key} ${default})
      endif()
    endif()
  endforeach()

  if(NOT DEFINED ARG_OBJECTS)
    get_property(ARG_OBJECTS GLOBAL PROPERTY LOADER_TARGET_OBJECTS)
    get_property(object_targets GLOBAL PROPERTY LOADER_TARGET_OBJECT_TARGETS)
    list(APPEND ARG_DEPENDS ${object_targets})
  endif()

  if(TARGET loader_mkimage OR NOT LOADER_MKIMAGE)
    set(mkimage $<TARGET_FILE:loader_mkimage>)
    list(APPEND ARG_DEPENDS loader_mkimage)
  else()
    set(mkimage ${LOADER_MKIMAGE})
    list(APPEND ARG_DEPENDS ${LOADER_MKIMAGE})
  endif()

  set(scripts ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  get_filename_component(dir "${ARG_OUTPUT_DIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  set(stage ${dir}/link)
  file(MAKE_DIRECTORY ${stage})

  if(ARG_KERNEL)
    get_filename_component(kernel "${ARG_KERNEL}" ABSOLUTE)
    set(stream ${dir}/stream.lzma)
    # lzma_alone writing to a file puts the exact size in the header and no end marker
    # (to stdout it writes an unknown size and an end marker); check-stream holds it to that.
    add_custom_command(
      OUTPUT ${stream}
      COMMAND ${CMAKE_COMMAND} -E rm -f ${stream} ${stream}.part
      COMMAND ${LOADER_LZMA_ALONE} e ${kernel} ${stream}.part
              -lc${ARG_LC} -lp${ARG_LP} -pb${ARG_PB} -d${dict_bits}
      COMMAND ${mkimage} check-stream --kernel ${kernel} --stream ${stream}.part
              --lc ${ARG_LC} --lp ${ARG_LP} --pb ${ARG_PB} --dict ${dict}
      COMMAND ${CMAKE_COMMAND} -E rename ${stream}.part ${stream}
      DEPENDS ${kernel} ${ARG_DEPENDS}
      COMMENT "${ARG_NAME}: compressing ${kernel}"
      VERBATIM)
  else()
    get_filename_component(stream "${ARG_STREAM}" ABSOLUTE)
  endif()

  add_custom_command(
    OUTPUT ${stage}/stream.o
    COMMAND ${LOADER_TARGET_OBJCOPY} -I binary -O elf32-tradbigmips -B mips
            --rename-section .data=.loader_stream,alloc,load,readonly,data,contents
            --strip-all ${stream} ${stage}/stream.o
    DEPENDS ${stream} ${ARG_DEPENDS}
    VERBATIM)

  set(allow "")
  if(ARG_ALLOW_UNBOOTABLE)
    set(allow --allow-unbootable)
  endif()
  # One command from the link to the check, so that no step leaves an image behind
  # that a later step would have refused.
  add_custom_command(
    OUTPUT ${dir}/loader.bin ${dir}/loader.elf
    BYPRODUCTS ${dir}/loader.map ${dir}/loader.layout ${stage}/loader.link.elf
               ${stage}/loader.bin ${stage}/loader.o ${stage}/loader.elf
    COMMAND ${CMAKE_COMMAND} -E rm -f ${dir}/loader.bin ${dir}/loader.elf ${dir}/loader.layout
            ${stage}/loader.bin ${stage}/loader.elf
    COMMAND ${LOADER_TARGET_LD} -EB -nostdlib -static --gc-sections --orphan-handling=error
            --build-id=none -Map ${dir}/loader.map
            --defsym=loader_uart_thr=${ARG_UART_THR} --defsym=loader_uart_lsr=${ARG_UART_LSR}
            -T ${scripts}/loader.ld
            ${ARG_OBJECTS} ${stage}/stream.o -o ${stage}/loader.link.elf
    COMMAND ${LOADER_TARGET_OBJCOPY} -O binary -j .text loader.link.elf loader.bin
    # The symbols _binary_loader_bin_* are named after this file name.
    COMMAND ${LOADER_TARGET_OBJCOPY} -I binary -O elf32-tradbigmips -B mips
            --rename-section .data=.text,alloc,load,readonly,code,contents
            loader.bin loader.o
    COMMAND ${LOADER_TARGET_LD} -EB -nostdlib -static --build-id=none
            -z max-page-size=0x1000 -z common-page-size=0x1000
            -T ${scripts}/wrapper.ld loader.o -o loader.elf
    COMMAND ${mkimage} image --name ${ARG_NAME} --stage ${stage} --dir ${dir}
            --stream ${stream} --nm ${LOADER_TARGET_NM} --link ${stage}/loader.link.elf
            --ram-size ${ARG_RAM_SIZE} ${allow}
    WORKING_DIRECTORY ${stage}
    DEPENDS ${ARG_OBJECTS} ${stage}/stream.o ${ARG_DEPENDS}
            ${scripts}/loader.ld ${scripts}/wrapper.ld
    COMMENT "${ARG_NAME}: linking ${dir}/loader.bin and loader.elf"
    COMMAND_EXPAND_LISTS VERBATIM)

  set(all ALL)
  if(ARG_EXCLUDE_FROM_ALL)
    set(all "")
  endif()
  add_custom_target(${ARG_NAME} ${all} DEPENDS ${dir}/loader.bin ${dir}/loader.elf)
endfunction()

# The image the board boots: every target object, the user's kernel or stream, or the
# padded sample kernel. Called once all directories have added their objects.
function(loader_add_main_image)
  get_property(objects GLOBAL PROPERTY LOADER_TARGET_OBJECTS)
  set(kernel "")
  if(LOADER_STREAM)
    set(payload STREAM ${LOADER_STREAM})
  elseif(LOADER_KERNEL)
    set(kernel ${LOADER_KERNEL})
    set(payload KERNEL ${kernel})
  else()
    # The padded sample kernel: a kernel's size and a kernel's kind of bytes.
    set(kernel ${LOADER_SAMPLE_KERNEL_BIG})
    set(payload KERNEL ${kernel} DEPENDS sample_kernel)
  endif()

  # Until start-up, console, decoder and boot sequence are all in, the link cannot
  # resolve; the target then stays out of the default build.
  set(missing "")
  foreach(piece startup console boot/boot_main)
    if(NOT objects MATCHES "/target/${piece}")
      list(APPEND missing ${piece})
    endif()
  endforeach()
  set(others ${objects})
  list(FILTER others EXCLUDE REGEX "/target/(startup|console)/|/target/boot/boot_main")
  if(NOT others)
    list(APPEND missing decoder)
  endif()
  set(exclude "")
  if(missing)
    list(JOIN missing ", " missing)
    message(STATUS "loader_image: not in the default build, missing: ${missing}")
    set(exclude EXCLUDE_FROM_ALL)
  endif()

  loader_add_image(NAME loader_image ${payload} ${exclude}
                   OUTPUT_DIR ${CMAKE_BINARY_DIR}/image)
  # Tests of the real image, when it is built.
  if(NOT missing AND COMMAND loader_image_add_tests)
    if(kernel)
      set(kernel KERNEL ${kernel})
    endif()
    loader_image_add_tests(loader_image ${CMAKE_BINARY_DIR}/image ${kernel})
  endif()
endfunction()
