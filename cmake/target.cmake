# Cross build of the loader's own code for the board's core.
#
# The host compiler is CMake's; the target objects are built by custom commands with
# Debian's mips-linux-gnu toolchain, so one build tree holds the host tools, the tests
# and the loader image.

set(LOADER_TARGET_PREFIX "mips-linux-gnu-" CACHE STRING "Prefix of the cross toolchain")
foreach(tool gcc g++ ld objcopy objdump nm readelf size)
  string(TOUPPER "${tool}" var)
  string(REPLACE "+" "X" var "${var}")
  find_program(LOADER_TARGET_${var} ${LOADER_TARGET_PREFIX}${tool} REQUIRED)
endforeach()

# MIPS32 release 1, so the code runs on a core of any release (ehb, the one release 2
# instruction start-up uses, is a no-operation before release 2 and the assembler takes it
# as such); big-endian, o32, soft-float, absolute code with no small-data section.
set(LOADER_TARGET_ARCH_FLAGS
  -march=mips32 -EB -mabi=32 -msoft-float -mno-abicalls -fno-pic -mno-shared -G0)

# Optimisation of the loader's code; the decoder has its own (boot/). Chosen by instruction
# count on the emulated board with the padded sample kernel (bash bench/run.sh): -O2 boots in
# the fewest, 522 thousand fewer than -Os for 408 bytes more code (the kernel's cache loop
# takes 5 instructions a line instead of 6, the probability fill 4 a word instead of 7);
# -O1 is 1,092 instructions behind it, -O3 2,456 behind with 1.5 KB more code.
set(LOADER_TARGET_OPT "-O2" CACHE STRING "Optimisation flags for the loader's code")

set(LOADER_TARGET_COMMON_FLAGS
  ${LOADER_TARGET_ARCH_FLAGS}
  -ffreestanding -fno-stack-protector -fno-asynchronous-unwind-tables -fno-unwind-tables
  -ffunction-sections -fdata-sections -fno-common -fno-jump-tables
  -DLOADER_TARGET=1 -I${CMAKE_SOURCE_DIR})

set(LOADER_TARGET_CXX_FLAGS
  -std=c++17 -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit
  -nostdinc++)

set(LOADER_TARGET_WARN_FLAGS -Wall -Wextra -Werror)

# loader_target_sources(SOURCES src... [FLAGS flag...] [NO_WERROR] [OUTSIDE_IMAGE var])
# Compiles each source for the target and adds its object to the image (global property
# LOADER_TARGET_OBJECTS; build order through LOADER_TARGET_OBJECT_TARGETS). With
# OUTSIDE_IMAGE the objects stay out of the image and their paths go to var instead, for
# other programs built with the loader's own flags (bench/).
function(loader_target_sources)
  cmake_parse_arguments(ARG "NO_WERROR" "OUTSIDE_IMAGE" "SOURCES;FLAGS" ${ARGN})
  foreach(src ${ARG_SOURCES})
    get_filename_component(abs "${src}" ABSOLUTE)
    if(abs MATCHES "^${CMAKE_SOURCE_DIR}/")
      file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${abs}")
    else()
      get_filename_component(rel "${abs}" NAME)
      set(rel "external/${rel}")
    endif()
    set(obj "${CMAKE_BINARY_DIR}/target/${rel}.o")
    get_filename_component(objdir "${obj}" DIRECTORY)
    file(MAKE_DIRECTORY "${objdir}")

    set(flags ${LOADER_TARGET_COMMON_FLAGS} ${LOADER_TARGET_OPT})
    if(NOT ARG_NO_WERROR)
      list(APPEND flags ${LOADER_TARGET_WARN_FLAGS})
    endif()
    if(abs MATCHES "\\.cpp$")
      set(compiler ${LOADER_TARGET_GXX})
      list(APPEND flags ${LOADER_TARGET_CXX_FLAGS})
    elseif(abs MATCHES "\\.c$")
      set(compiler ${LOADER_TARGET_GCC})
      list(APPEND flags -std=gnu99)
    elseif(abs MATCHES "\\.S$")
      set(compiler ${LOADER_TARGET_GCC})
      list(APPEND flags -x assembler-with-cpp)
    else()
      message(FATAL_ERROR "no target rule for ${src}")
    endif()
    list(APPEND flags ${ARG_FLAGS})

    add_custom_command(
      OUTPUT "${obj}"
      COMMAND ${compiler} ${flags} -MD -MF "${obj}.d" -c "${abs}" -o "${obj}"
      DEPENDS "${abs}"
      DEPFILE "${obj}.d"
      COMMENT "target: ${rel}"
      COMMAND_EXPAND_LISTS VERBATIM)
    if(NOT ARG_OUTSIDE_IMAGE)
      set_property(GLOBAL APPEND PROPERTY LOADER_TARGET_OBJECTS "${obj}")
    endif()
    list(APPEND objs "${obj}")
  endforeach()
  if(ARG_OUTSIDE_IMAGE)
    set(${ARG_OUTSIDE_IMAGE} ${objs} PARENT_SCOPE)
    return()
  endif()
  # Custom command outputs are only known in their own directory: a target here builds
  # them, and users elsewhere depend on it (property LOADER_TARGET_OBJECT_TARGETS).
  string(MAKE_C_IDENTIFIER "tobj_${rel}" tgt)
  add_custom_target(${tgt} DEPENDS ${objs})
  set_property(GLOBAL APPEND PROPERTY LOADER_TARGET_OBJECT_TARGETS ${tgt})
endfunction()
