# Prints the console port that the image build takes for one set of settings:
#   cmake -DLOADER_SOURCE_DIR=... [-DCASE_BOARD=b] [-DCASE_THR=a] [-DCASE_LSR=a]
#         [-DLOADER_BOARD=b] [-DLOADER_UART_THR=a] [-DLOADER_UART_LSR=a] -P board_port.cmake
include(${LOADER_SOURCE_DIR}/image/image.cmake)
loader_board_port(thr lsr case "${CASE_BOARD}" "${CASE_THR}" "${CASE_LSR}")
message("port ${thr} ${lsr}")
