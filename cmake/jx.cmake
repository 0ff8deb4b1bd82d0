# Helpers shared by every directory's CMakeLists.txt.
#
# The server libraries depend one way (the README's layout section draws the
# order; scripts/check-layers refuses an include against it).  Each library
# names in LINKS exactly the libraries it includes, with the system
# libraries it needs; CMake orders them on every link line from that graph.
# A program names only the libraries its own sources include (usually the
# top one): the rest come with them, so a call from a lower library up into
# one the program does not need fails at the link step.

# jx_server_library(<name> [SOURCES file.cpp ...] [EXCLUDE file.cpp ...]
#                   [LINKS lib ...] [SYSLIBS lib ...])
# Builds one static library from the given sources, or from the *.cpp files
# of the current directory less the excluded ones.
function(jx_server_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;EXCLUDE;LINKS;SYSLIBS" ${ARGN})
  if(ARG_SOURCES)
    list(TRANSFORM ARG_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE srcs)
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(NOT srcs)
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  # System libraries follow the library that needs them on every link line.
  target_link_libraries(${name} PUBLIC ${ARG_LINKS} ${ARG_SYSLIBS})
endfunction()

# jx_server_program(<name> sources... LINKS lib...): a program over the
# server libraries its sources include.
function(jx_server_program name)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  if(NOT ARG_LINKS)
    message(FATAL_ERROR "jx_server_program(${name}): name the libraries it includes in LINKS")
  endif()
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS})
endfunction()

# jx_unit_tests(<name> LIBS lib...)
# One GoogleTest program from tests/*_test.cpp of the current directory,
# registered with CTest and linked with the libraries its tests include.
function(jx_unit_tests name)
  if(NOT JX_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  # Unit tests drive the test hooks (server/base/test_hooks.h).
  target_link_libraries(${name} PRIVATE jx_test_hooks GTest::gtest_main GTest::gmock ${ARG_LIBS})
  jx_unit_test_suites(${name} "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
endfunction()

# jx_test_targets(<target>...): what the tests of the current directory run
# (their programs and the ones those need).  jx_label_tests hands them to
# the directory's label.
function(jx_test_targets)
  set_property(DIRECTORY APPEND PROPERTY JX_TEST_TARGETS ${ARGN})
endfunction()

# jx_label_needs(<label> <target>...): the custom target tests_<label>
# (make test LABEL=<label>) builds these targets.
function(jx_label_needs label)
  set_property(GLOBAL APPEND PROPERTY JX_LABEL_NEEDS_${label} ${ARGN})
endfunction()

# jx_label_targets(<label>...): one custom target tests_<label> for each
# label, building what jx_label_needs gave it and nothing else.  Called
# once, after every directory was added.
function(jx_label_targets)
  foreach(label IN LISTS ARGN)
    get_property(needs GLOBAL PROPERTY JX_LABEL_NEEDS_${label})
    add_custom_target(tests_${label})
    if(needs)
      list(REMOVE_DUPLICATES needs)
      add_dependencies(tests_${label} ${needs})
    endif()
  endforeach()
endfunction()

# jx_unit_test_suites(<program> <environment>): one CTest test for each test
# suite of a GoogleTest program, named after the suite and run with the
# environment (a list of VAR=value).  The suites are listed when the program
# is linked (cmake/gtest_suites.cmake); `<program> --gtest_filter=Suite.Case`
# runs a single case.
function(jx_unit_test_suites name environment)
  set(suites_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_ctest.cmake)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DTEST_EXECUTABLE=$<TARGET_FILE:${name}> -DSUITES_FILE=${suites_file}
            -P ${CMAKE_SOURCE_DIR}/cmake/gtest_suites.cmake
    BYPRODUCTS ${suites_file}
    VERBATIM)
  file(GENERATE OUTPUT ${include_file} CONTENT
"if(EXISTS [==[${suites_file}]==])
  include([==[${suites_file}]==])
  foreach(suite IN LISTS jx_suites)
    add_test(\${suite} [==[$<TARGET_FILE:${name}>]==] --gtest_filter=\${suite}.*)
    set_tests_properties(\${suite} PROPERTIES ENVIRONMENT [==[${environment}]==])
  endforeach()
else()
  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
  jx_test_targets(${name})
endfunction()

# jx_e2e_test(<name> <script.py> [LABELS label ...] [ENV VAR=value ...]
#             [TIMEOUT seconds] [NEEDS target ...]): a process-level test
# run by Python, labelled "e2e" and the given labels; each of its labels
# builds the programs it NEEDS.
function(jx_e2e_test name script)
  if(NOT JX_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "LABELS;ENV;ARGS;NEEDS" ${ARGN})
  # A guard against a script that hangs: every case starts its own
  # sanitized programs, which on a loaded machine take 15 to 30 s each
  # (test_cti's five cases took 710 s, test_daemon's fourteen 620 s, with
  # the load average at 67 on 8 cores).
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 1200)
  endif()
  find_program(JX_PYTHON NAMES python3 REQUIRED PATHS /usr/bin NO_DEFAULT_PATH)
  add_test(NAME ${name}
    COMMAND ${JX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/${script} ${ARG_ARGS}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set(labels e2e ${ARG_LABELS})
  set(env JX_BUILD_DIR=${CMAKE_BINARY_DIR} JX_SOURCE_DIR=${CMAKE_SOURCE_DIR}
          PYTHONPATH=${CMAKE_SOURCE_DIR}/tests/e2e PYTHONDONTWRITEBYTECODE=1 ${ARG_ENV})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" LABELS "${labels}" TIMEOUT ${ARG_TIMEOUT})
  foreach(label IN LISTS labels)
    jx_label_needs(${label} ${ARG_NEEDS})
  endforeach()
endfunction()

# jx_label_tests(<dir> <label>): the label on every test of the directory
# and of the directories below it (CTest gives a directory's labels to its
# own tests only), and their jx_test_targets to the label's target.
function(jx_label_tests dir label)
  set_property(DIRECTORY ${dir} PROPERTY LABELS ${label})
  get_property(targets DIRECTORY ${dir} PROPERTY JX_TEST_TARGETS)
  jx_label_needs(${label} ${targets})
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    jx_label_tests(${sub} ${label})
  endforeach()
endfunction()
