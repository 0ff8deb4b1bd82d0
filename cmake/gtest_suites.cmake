# Run after a GoogleTest program is linked: lists the program's test suites
# ("Hashtab", "Builders/JobFactory") into SUITES_FILE as the CMake list
# jx_suites.  The program's CTest include file (jx_unit_test_suites in
# jx.cmake) adds one test for each suite, which runs the suite's cases in
# one process: a case of its own would cost a start of a sanitized program,
# several times what most cases take.
#
#   cmake -DTEST_EXECUTABLE=<program> -DSUITES_FILE=<file> -P gtest_suites.cmake
execute_process(COMMAND ${TEST_EXECUTABLE} --gtest_list_tests
  OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${status}):\n${listing}")
endif()

set(suites "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # Suite lines start in the first column and end with "."; a typed or
  # parameterised suite may carry a comment after two spaces.
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    list(APPEND suites "${CMAKE_MATCH_1}")
  endif()
endforeach()
file(WRITE "${SUITES_FILE}" "set(jx_suites [==[${suites}]==])\n")
