# Helpers shared by every directory's CMakeLists.txt.
#
# The server libraries depend one way (the README's layout section draws the
# order; scripts/check-layers refuses an include against it).  Each library
# names in LINKS exactly the libraries it includes, and CMake orders them on
# every link line from that graph.  Each library links its system libraries
# itself; the global property JX_SERVER_SYSLIBS also brings them, and the
# small libraries built outside these helpers (jx_thread, jx_codec), to
# every server program.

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
  set_property(GLOBAL APPEND PROPERTY JX_SERVER_LIBS ${name})
  if(ARG_SYSLIBS)
    set_property(GLOBAL APPEND PROPERTY JX_SERVER_SYSLIBS ${ARG_SYSLIBS})
  endif()
endfunction()

# jx_server_link(<target>): link every server library; CMake puts each one
# before the libraries it names.  Call it through
# jx_server_program/jx_unit_tests: it runs deferred, once every directory has
# registered its library.
function(jx_server_link target)
  get_property(libs GLOBAL PROPERTY JX_SERVER_LIBS)
  get_property(syslibs GLOBAL PROPERTY JX_SERVER_SYSLIBS)
  target_link_libraries(${target} PRIVATE ${libs} ${syslibs})
endfunction()

# Deferred call arguments are expanded when the call runs, so the target
# name is baked into the deferred code here.
function(jx_defer_server_link target)
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL jx_server_link [[${target}]])")
endfunction()

# jx_server_program(<name> sources...): a program linked with the server.
function(jx_server_program name)
  add_executable(${name} ${ARGN})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  jx_defer_server_link(${name})
endfunction()

# jx_unit_tests(<name> [SERVER] [LIBS extra...])
# One GoogleTest program from tests/*_test.cpp of the current directory,
# registered with CTest; SERVER links it with all server libraries.
function(jx_unit_tests name)
  if(NOT JX_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "SERVER" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  target_link_libraries(${name} PRIVATE GTest::gtest_main GTest::gmock ${ARG_LIBS})
  if(ARG_SERVER)
    jx_defer_server_link(${name})
  endif()
  jx_unit_test_suites(${name} "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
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
endfunction()

# jx_e2e_test(<name> <script.py> [LABELS label ...] [ENV VAR=value ...]
#             [TIMEOUT seconds]): a process-level test run by Python,
# labelled "e2e" and the given labels.
function(jx_e2e_test name script)
  if(NOT JX_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "LABELS;ENV;ARGS" ${ARGN})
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
endfunction()

# jx_label_tests(<dir> <label>): the label on every test of the directory
# and of the directories below it (CTest gives a directory's labels to its
# own tests only).
function(jx_label_tests dir label)
  set_property(DIRECTORY ${dir} PROPERTY LABELS ${label})
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    jx_label_tests(${sub} ${label})
  endforeach()
endfunction()
