# Prints the board the main image takes and the console port for one set of settings:
#   cmake -DLOADER_SOURCE_DIR=... [-DLOADER_BOARD=b] [-DCASE_BOARD=b] [-DCASE_THR=a]
#         [-DCASE_LSR=a] -P board_port.cmake
include(${LOADER_SOURCE_DIR}/image/image.cmake)
loader_main_board(main)
loader_board_port(thr lsr case "${CASE_BOARD}" "${CASE_THR}" "${CASE_LSR}")
message("main ${main} port ${thr} ${lsr}")
