# Runs lnkinfo on every shortcut the Windows tests left in DIR and checks that it shows the expected
# local path (X.expected beside X.lnk, UTF-8). Code-page strings are read as windows-1251, the ANSI code
# page the tests ran under. lnkinfo's lines are read in the C locale, whatever the user's locale is.
file(GLOB links "${DIR}/*.lnk")
if(NOT links)
  message(FATAL_ERROR "No shortcuts in ${DIR}: the Windows tests did not leave any.")
endif()
foreach(link IN LISTS links)
  string(REGEX REPLACE "\\.lnk$" ".expected" expected_file "${link}")
  file(READ "${expected_file}" expected)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env LC_ALL=C "${LNKINFO}" -c windows-1251 "${link}"
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  string(REGEX MATCH "Local path[ \t]*:[ \t]*([^\n]*)" line "${out}")
  set(shown "${CMAKE_MATCH_1}")
  if(NOT rc EQUAL 0 OR NOT shown STREQUAL expected)
    message(SEND_ERROR "${link}: lnkinfo shows local path \"${shown}\", expected \"${expected}\" (exit ${rc}).\n${out}${err}")
  else()
    message(STATUS "${link}: ${shown}")
  endif()
endforeach()
