# Building a loader image: compress the kernel, link the loader at its link address with
# the stream behind its texts, cut loader.bin out of the link, wrap it into loader.elf and
# check the result against the limits within which it boots.
#
# loader_add_image(NAME <target> (KERNEL <file> | STREAM <file>)
#                  [LC n] [LP n] [PB n] [DICT bytes]
#                  [OBJECTS obj...] [DEPENDS target-or-file...]
#                  [BOARD soc|malta] [UART_THR address] [UART_LSR address] [RAM_SIZE bytes]
#                  [ALLOW_UNBOOTABLE] [EXCLUDE_FROM_ALL]
#                  OUTPUT_DIR <dir>)
#
# KERNEL is compressed with the LZMA SDK's encoder (lc 1, lp 2, pb 2, 8 MiB dictionary
# unless given); STREAM is a ready LZMA-alone stream, taken as it is. OBJECTS defaults to
# every target object (global property LOADER_TARGET_OBJECTS). RAM_SIZE (bytes, 1 to
# 4 GiB - 1, checked when configuring) defaults to LOADER_RAM_SIZE. BOARD picks the
# console's port (its two register addresses, nothing else of the image): soc, the
# AR7XXX/AR9XXX UART, or malta, the UART of QEMU's Malta board; soc unless given (the
# main image takes LOADER_BOARD). UART_THR and UART_LSR give an address of the port in
# place of the board's.
# ALLOW_UNBOOTABLE turns the build's refusals into warnings (for tests only).
#
# Writes <dir>/loader.bin, <dir>/loader.elf, <dir>/loader.map and <dir>/loader.layout;
# the intermediate files lie in <dir>/link. The stream is decoded on the host with the
# loader's own code (mkimage image); it must decode to its declared size, and for KERNEL
# to that file. A refused image, or a failed step, leaves no loader.bin, loader.elf or
# loader.layout, not even those of an earlier build.

find_program(LOADER_LZMA_ALONE lzma_alone REQUIRED)

# loader_image_files(<var> <dir>): the files of an image built into <dir>, those a refused
# configuration or a failed step must not leave behind.
function(loader_image_files out dir)
  set(files "")
  foreach(f loader.bin loader.elf loader.layout loader.map link/loader.bin link/loader.elf)
    list(APPEND files "${dir}/${f}")
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# loader_refuse(<dir> <message>...): a configuration that cannot give a bootable image.
# The files of an earlier build in <dir> go first, so that no later step takes them.
function(loader_refuse dir)
  loader_image_files(files "${dir}")
  file(REMOVE ${files})
  string(CONCAT text ${ARGN})
  # A leading space keeps the message on one line.
  message(FATAL_ERROR " ${text}")
endfunction()

# loader_ram_size(<out> <error-var> <value>): a RAM size in bytes, decimal or 0x-hexadecimal,
# from 1 to 4 GiB - 1, as 0x-hexadecimal in <out>; otherwise what is wrong in <error-var>.
function(loader_ram_size out error value)
  set(${error} "" PARENT_SCOPE)
  set(range "from 1 to 4294967295 bytes (4 GiB - 1)")
  set(v "")
  if(value MATCHES "^0[xX]0*([0-9a-fA-F]*)$")
    set(digits "${CMAKE_MATCH_1}")
    string(LENGTH "${digits}" n)
    if(n EQUAL 0)
      set(v 0)
    elseif(n LESS_EQUAL 8)
      math(EXPR v "0x${digits}")
    endif()
  elseif(value MATCHES "^(0|[1-9][0-9]*)$")
    string(LENGTH "${value}" n)
    if(n LESS_EQUAL 10)
      math(EXPR v "${value}")
    endif()
  elseif(value MATCHES "^-(0[xX][0-9a-fA-F]+|[0-9]+)$")
    set(${error} "'${value}' is negative: give a size ${range}" PARENT_SCOPE)
    return()
  else()
    set(${error} "'${value}' is not a number: give a size in bytes, decimal (no leading 0) "
                 "or 0x-hexadecimal, ${range}" PARENT_SCOPE)
    return()
  endif()
  if(v STREQUAL "" OR v GREATER 4294967295)
    set(${error} "'${value}' is too large: the board's addresses reach 4 GiB - 1; give a size ${range}"
        PARENT_SCOPE)
  elseif(v EQUAL 0)
    set(${error} "'${value}' is zero: give a size ${range}" PARENT_SCOPE)
  else()
    math(EXPR hex "${v}" OUTPUT_FORMAT HEXADECIMAL)
    set(${out} ${hex} PARENT_SCOPE)
  endif()
endfunction()

# loader_check_main_settings(<dir>): the settings of the main image (built into <dir>),
# checked when configuring: one payload at most, an existing file, a valid LOADER_RAM_SIZE
# and LOADER_BOARD.
function(loader_check_main_settings dir)
  if(LOADER_KERNEL AND LOADER_STREAM)
    loader_refuse("${dir}" "LOADER_KERNEL (${LOADER_KERNEL}) and LOADER_STREAM (${LOADER_STREAM}) "
                  "are both set: give one (-DLOADER_KERNEL= or -DLOADER_STREAM= clears the other)")
  endif()
  foreach(setting LOADER_KERNEL LOADER_STREAM)
    set(path "${${setting}}")
    if(path STREQUAL "")
      continue()
    endif()
    if(IS_DIRECTORY "${path}")
      loader_refuse("${dir}" "${setting} ${path} is a directory, not a file")
    elseif(NOT EXISTS "${path}")
      loader_refuse("${dir}" "${setting} ${path}: no such file")
    endif()
  endforeach()
  loader_ram_size(ram error "${LOADER_RAM_SIZE}")
  if(error)
    loader_refuse("${dir}" "LOADER_RAM_SIZE ${error}")
  endif()
  if(NOT "${LOADER_BOARD}" MATCHES "^(|soc|malta)$")
    loader_refuse("${dir}" "LOADER_BOARD '${LOADER_BOARD}' is not soc or malta")
  endif()
endfunction()

# loader_board_port(<thr-var> <lsr-var> <name> <board> <thr> <lsr>): the console port's two
# register addresses from loader_add_image's BOARD (soc when ""), UART_THR and UART_LSR
# (the board's when "").
function(loader_board_port out_thr out_lsr name board thr lsr)
  # Each board's port: transmit holding and line status register, uncached view.
  set(port_soc 0xB8020000 0xB8020014)
  # QEMU's Malta board: the FPGA's 16550, registers 8 bytes apart.
  set(port_malta 0xBF000900 0xBF000928)

  if(board STREQUAL "")
    set(board soc)
  endif()
  if(NOT board MATCHES "^(soc|malta)$")
    message(FATAL_ERROR "loader_add_image(${name}): BOARD '${board}' is not soc or malta")
  endif()
  list(GET port_${board} 0 port_thr)
  list(GET port_${board} 1 port_lsr)
  if(thr STREQUAL "")
    set(thr ${port_thr})
  endif()
  if(lsr STREQUAL "")
    set(lsr ${port_lsr})
  endif()
  foreach(a "${thr}" "${lsr}")
    if(NOT a MATCHES "^0[xX][0-9a-fA-F]+$")
      message(FATAL_ERROR "loader_add_image(${name}): UART address '${a}' is not a hexadecimal address")
    endif()
  endforeach()
  set(${out_thr} ${thr} PARENT_SCOPE)
  set(${out_lsr} ${lsr} PARENT_SCOPE)
endfunction()

# loader_main_board(<var>): the board of the main image, LOADER_BOARD (soc when empty).
function(loader_main_board out)
  set(board soc)
  if(NOT "${LOADER_BOARD}" STREQUAL "")
    set(board "${LOADER_BOARD}")
  endif()
  if(NOT board MATCHES "^(soc|malta)$")
    message(FATAL_ERROR "LOADER_BOARD '${board}' is not soc or malta")
  endif()
  set(${out} ${board} PARENT_SCOPE)
endfunction()

function(loader_add_image)
  cmake_parse_arguments(ARG "ALLOW_UNBOOTABLE;EXCLUDE_FROM_ALL"
    "NAME;KERNEL;STREAM;LC;LP;PB;DICT;BOARD;UART_THR;UART_LSR;RAM_SIZE;OUTPUT_DIR"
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

  get_filename_component(dir "${ARG_OUTPUT_DIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  set(ram_setting "loader_add_image(${ARG_NAME}): RAM_SIZE")
  if(NOT DEFINED ARG_RAM_SIZE)
    set(ram_setting LOADER_RAM_SIZE)
    if(NOT "${LOADER_RAM_SIZE}" STREQUAL "")
      set(ARG_RAM_SIZE ${LOADER_RAM_SIZE})
    else()
      set(ARG_RAM_SIZE 0x2000000)
    endif()
  endif()
  loader_ram_size(ARG_RAM_SIZE error "${ARG_RAM_SIZE}")
  if(error)
    loader_refuse("${dir}" "${ram_setting} ${error}")
  endif()
  foreach(kind KERNEL STREAM)
    if(ARG_${kind} AND IS_DIRECTORY "${ARG_${kind}}")
      loader_refuse("${dir}" "loader_add_image(${ARG_NAME}): ${kind} ${ARG_${kind}} is a directory, not a file")
    endif()
  endforeach()

  loader_board_port(ARG_UART_THR ARG_UART_LSR "${ARG_NAME}" "${ARG_BOARD}" "${ARG_UART_THR}"
                    "${ARG_UART_LSR}")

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
  set(stage ${dir}/link)
  file(MAKE_DIRECTORY ${stage})
  set(allow "")
  if(ARG_ALLOW_UNBOOTABLE)
    set(allow --allow-unbootable)
  endif()
  # Each step first drops the image of an earlier build: a step that fails leaves none.
  loader_image_files(image_files ${dir})
  set(drop_image ${CMAKE_COMMAND} -E rm -f ${image_files})

  if(ARG_KERNEL)
    get_filename_component(kernel "${ARG_KERNEL}" ABSOLUTE)
    set(stream ${dir}/stream.lzma)
    # lzma_alone writing to a file puts the exact size in the header and no end marker
    # (to stdout it writes an unknown size and an end marker); check-stream holds it to that.
    set(kernel_arg --kernel ${kernel})
    add_custom_command(
      OUTPUT ${stream}
      COMMAND ${drop_image}
      COMMAND ${CMAKE_COMMAND} -E rm -f ${stream} ${stream}.part
      COMMAND ${mkimage} check-input --name ${ARG_NAME} --kernel ${kernel} ${allow}
      COMMAND ${LOADER_LZMA_ALONE} e ${kernel} ${stream}.part
              -lc${ARG_LC} -lp${ARG_LP} -pb${ARG_PB} -d${dict_bits}
      COMMAND ${mkimage} check-stream --kernel ${kernel} --stream ${stream}.part
              --lc ${ARG_LC} --lp ${ARG_LP} --pb ${ARG_PB} --dict ${dict}
      COMMAND ${CMAKE_COMMAND} -E rename ${stream}.part ${stream}
      DEPENDS ${kernel} ${ARG_DEPENDS}
      COMMENT "${ARG_NAME}: compressing ${kernel}"
      COMMAND_EXPAND_LISTS VERBATIM)
  else()
    set(kernel_arg "")
    get_filename_component(stream "${ARG_STREAM}" ABSOLUTE)
  endif()

  add_custom_command(
    OUTPUT ${stage}/stream.o
    COMMAND ${drop_image}
    COMMAND ${mkimage} check-input --name ${ARG_NAME} --stream ${stream}
    COMMAND ${LOADER_TARGET_OBJCOPY} -I binary -O elf32-tradbigmips -B mips
            --rename-section .data=.loader_stream,alloc,load,readonly,data,contents
            --strip-all ${stream} ${stage}/stream.o
    DEPENDS ${stream} ${ARG_DEPENDS}
    COMMAND_EXPAND_LISTS VERBATIM)

  # One command from the link to the check, so that no step leaves an image behind
  # that a later step would have refused.
  add_custom_command(
    OUTPUT ${dir}/loader.bin ${dir}/loader.elf
    BYPRODUCTS ${dir}/loader.map ${dir}/loader.layout ${stage}/loader.link.elf
               ${stage}/loader.bin ${stage}/loader.o ${stage}/loader.elf
    COMMAND ${drop_image}
    COMMAND ${LOADER_TARGET_LD} -EB -nostdlib -static --gc-sections --orphan-handling=error
            --build-id=none -Map ${dir}/loader.map
            --defsym=loader_uart_thr=${ARG_UART_THR} --defsym=loader_uart_lsr=${ARG_UART_LSR}
            --defsym=loader_ram_size=${ARG_RAM_SIZE}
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
            --ram-size ${ARG_RAM_SIZE} ${kernel_arg} ${allow}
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
  loader_main_board(board)
  set(kernel "")
  if(LOADER_STREAM)
    set(payload STREAM ${LOADER_STREAM})
  elseif(LOADER_KERNEL)
    set(kernel ${LOADER_KERNEL})
    set(payload KERNEL ${kernel})
  else()
    # The sample kernel reports on the port of the board the loader is built for; on the
    # SoC board the padded one, a kernel's size and a kernel's kind of bytes.
    if(board STREQUAL "malta")
      set(kernel ${LOADER_SAMPLE_KERNEL_MALTA})
    else()
      set(kernel ${LOADER_SAMPLE_KERNEL_BIG})
    endif()
    set(payload KERNEL ${kernel} DEPENDS sample_kernel)
  endif()

  # soc is loader_add_image's own default: the SoC image is built as if no board existed.
  set(board_arg "")
  if(NOT board STREQUAL "soc")
    set(board_arg BOARD ${board})
  endif()
  loader_add_image(NAME loader_image ${board_arg} ${payload}
                   OUTPUT_DIR ${CMAKE_BINARY_DIR}/image)
  # Always beside it: the image for QEMU's Malta board, whatever the main one holds.
  loader_add_image(NAME loader_image_malta BOARD malta KERNEL ${LOADER_SAMPLE_KERNEL_MALTA}
                   DEPENDS sample_kernel OUTPUT_DIR ${CMAKE_BINARY_DIR}/image-malta)
  # Tests of the real images.
  if(COMMAND loader_image_add_tests)
    set(kernel_arg "")
    if(kernel)
      set(kernel_arg KERNEL ${kernel})
    endif()
    loader_image_add_tests(loader_image ${CMAKE_BINARY_DIR}/image ${kernel_arg})
    loader_image_add_tests(loader_image_malta ${CMAKE_BINARY_DIR}/image-malta
                           KERNEL ${LOADER_SAMPLE_KERNEL_MALTA})
  endif()
  if(COMMAND loader_qemu_add_tests)
    loader_qemu_add_tests(MAIN_DIR ${CMAKE_BINARY_DIR}/image MAIN_BOARD ${board}
                          PAYLOAD ${payload}
                          MALTA_DIR ${CMAKE_BINARY_DIR}/image-malta
                          MALTA_KERNEL_ELF ${LOADER_SAMPLE_KERNEL_MALTA_ELF})
  endif()
endfunction()
