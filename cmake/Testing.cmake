include(GoogleTest)

# quorvane_add_tests(<target> SOURCES <files...> LIBS <libraries...>
#                    [TIMEOUT <seconds>])
# One GoogleTest executable per folder keeps link time low; each test case is
# registered with CTest on its own, and stopped after 300 s (in a release
# build) unless TIMEOUT allows its cases more.
function(quorvane_add_tests target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  # Test programs keep their line tables and types but not the locations of
  # optimised variables: tracking those takes a quarter to a third of a test
  # file's compile time at -O2 -g (nothing at -O0).
  target_compile_options(${target} PRIVATE -fno-var-tracking)
  # Tests run the macOS tools stand-in from their temporary roots, and sign
  # with the build's test certificates (cmake/TestCertificates.cmake).
  add_dependencies(${target} macos-tools quorvane_test_certificates)
  target_compile_definitions(${target} PRIVATE QUORVANE_MACOS_TOOLS="$<TARGET_FILE:macos-tools>"
                             QUORVANE_TEST_SLOWDOWN=${QUORVANE_TEST_SLOWDOWN}
                             ${QUORVANE_TEST_CERTIFICATE_DEFINITIONS})
  # Each test case runs in an IPC namespace of its own (scripts/own-ipc).
  set_target_properties(${target} PROPERTIES
    CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/own-ipc)
  # A case's own bounds say what hung; this only ends a case that hangs
  # where none bounds it: by default five minutes in a release build, several
  # times what the longest case takes on a loaded machine, and as many times
  # more in a slower build (QUORVANE_TEST_SLOWDOWN).
  math(EXPR timeout "${ARG_TIMEOUT} * ${QUORVANE_TEST_SLOWDOWN}")
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${timeout})
endfunction()

# quorvane_use_local_services(<test target>): the test starts the local
# service server (peers/services/testing/LocalServiceServer.h).
function(quorvane_use_local_services target)
  add_dependencies(${target} services_server)
  target_compile_definitions(${target} PRIVATE
    QUORVANE_SERVICES_SERVER="$<TARGET_FILE:services_server>"
    QUORVANE_SERVICES_FIXTURES="${PROJECT_SOURCE_DIR}/peers/services/fixtures")
endfunction()

# quorvane_start_first(<test names...>): tests of the current folder that take
# a minute or more, mostly waiting out time-outs, start before all others in a
# parallel run (a high CTest COST), so that the run does not end waiting on
# one of them alone. Applied after the folder's discovered tests are added.
function(quorvane_start_first)
  list(JOIN ARGN " " names)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/start_first.cmake)
  file(WRITE ${script} "set_tests_properties(${names} PROPERTIES COST 1000)\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
