# Writes the manual page of nuvex from its --help and --version with help2man,
# compressed as Debian's manual pages are (gzip -9n: no name or time stamp,
# so that the same help gives the same bytes).
#   cmake -DNUVEX=BINARY -DHELP2MAN=PATH -DOUTPUT=FILE.1.gz -P manual_page.cmake
set(here ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(page ${OUTPUT} NAME_WLE)
set(plain ${OUTPUT}.tmp)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env NUVEX_BINARY=${NUVEX} LC_ALL=C
          ${HELP2MAN} --no-info --section=1 --manual "User Commands"
          "--name=departures from Hardy-Weinberg proportions in populations of diploids"
          --include=${here}/nuvex.h2m --output=${plain} ${here}/help-for-man
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man could not write the manual page from ${NUVEX} --help")
endif()
execute_process(COMMAND gzip -9 -n -c ${plain} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
file(REMOVE ${plain})
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "gzip could not compress the manual page ${page}")
endif()
