# Checks the main image's settings as the configuration does and prints the outcome:
#   cmake -DLOADER_SOURCE_DIR=... -DWORK=dir [-DLOADER_KERNEL=f] [-DLOADER_STREAM=f]
#         [-DLOADER_RAM_SIZE=n] -P main_settings.cmake
# WORK stands for the main image's directory.
include(${LOADER_SOURCE_DIR}/image/image.cmake)
if(NOT DEFINED LOADER_RAM_SIZE)
  set(LOADER_RAM_SIZE 0x2000000)
endif()
loader_check_main_settings(${WORK})
message("accepted")
