# Tests of a command's refusals, one per row "name|arguments|pattern" of the list named by
# ROWS: the command, run with LEAD followed by the row's arguments, must exit with STATUS
# and print one line on standard error matching FORMAT, in which @ERR@ stands for the row's
# pattern. The test is named PREFIX followed by the row's name.
function(loader_add_refusal_tests)
  cmake_parse_arguments(ARG "" "PREFIX;COMMAND;STATUS;FORMAT;LEAD;ROWS" "" ${ARGN})
  foreach(row IN LISTS ${ARG_ROWS})
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 name)
    list(GET fields 1 args)
    list(GET fields 2 err)
    separate_arguments(args UNIX_COMMAND "${ARG_LEAD}${args}")
    string(REPLACE "@ERR@" "${err}" pattern "${ARG_FORMAT}")
    add_test(NAME ${ARG_PREFIX}${name}
             COMMAND ${CMAKE_COMMAND} "-DCMD=${ARG_COMMAND}" "-DARGS=${args}"
                     -DEXPECT_STATUS=${ARG_STATUS} "-DEXPECT_ERR=${pattern}" -DERR_ONE_LINE=1
                     -P ${PROJECT_SOURCE_DIR}/tests/board/run_command.cmake)
  endforeach()
endfunction()
