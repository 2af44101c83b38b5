# One function declares a program, one a library, one a test.
#
#   dla_add_program(NAME lattice-ref SOURCES main.cpp DEPS reference_engine [NO_INSTALL])
#   dla_add_library(NAME reference_engine [STATIC|INTERFACE] SOURCES ... INCLUDES ... DEPS ...)
#   dla_add_test(NAME rnd_test SOURCES rnd_test.cpp DEPS reference_engine [PROGRAMS lattice-ref]
#                [LISTED_PROGRAMS] [LONG])
#
# A program is installed unless it says NO_INSTALL (the benchmarks and step counters). A test
# that names PROGRAMS gets, for each, a compile definition PROGRAM_<NAME> (the name in upper case,
# "-" as "_") holding the path of the built executable, and depends on it; LISTED_PROGRAMS does
# the same for every program of programs.txt and puts the generated listed_programs.hpp on the
# test's include path (cmake/DlaPrograms.cmake). LONG marks a test program that holds whole runs
# of minutes under the sanitizers: ctest starts its tests first, so that they do not end a parallel
# run alone.

include(GNUInstallDirs)

# Every program, for builds that want the programs without the tests (the cross build).
add_custom_target(dla_programs)

function(dla_add_program)
  cmake_parse_arguments(ARG "NO_INSTALL" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE dla_options ${ARG_DEPS})
  add_dependencies(dla_programs ${ARG_NAME})
  if(NOT ARG_NO_INSTALL)
    install(TARGETS ${ARG_NAME} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endfunction()

function(dla_add_library)
  cmake_parse_arguments(ARG "STATIC;INTERFACE" "NAME" "SOURCES;INCLUDES;DEPS" ${ARGN})
  if(ARG_INTERFACE)
    add_library(${ARG_NAME} INTERFACE)
    target_include_directories(${ARG_NAME} INTERFACE ${ARG_INCLUDES})
    target_link_libraries(${ARG_NAME} INTERFACE ${ARG_DEPS})
  else()
    add_library(${ARG_NAME} STATIC ${ARG_SOURCES})
    target_include_directories(${ARG_NAME} PUBLIC ${ARG_INCLUDES})
    # The build options stay out of an installed library's interface.
    target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS} PRIVATE $<BUILD_INTERFACE:dla_options>)
  endif()
endfunction()

function(dla_add_test)
  cmake_parse_arguments(ARG "LISTED_PROGRAMS;LONG" "NAME" "SOURCES;DEPS;PROGRAMS" ${ARGN})
  if(ARG_LISTED_PROGRAMS)
    list(APPEND ARG_PROGRAMS ${DLA_PROGRAMS})
    list(REMOVE_DUPLICATES ARG_PROGRAMS)
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE dla_options GTest::gtest_main GTest::gmock
                                            ${ARG_DEPS})
  target_include_directories(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support
                                                 ${PROJECT_BINARY_DIR}/generated)
  target_compile_definitions(${ARG_NAME} PRIVATE
                             DLA_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/tests/testdata")
  foreach(program IN LISTS ARG_PROGRAMS)
    string(TOUPPER "${program}" macro)
    string(REPLACE "-" "_" macro "${macro}")
    target_compile_definitions(${ARG_NAME} PRIVATE PROGRAM_${macro}="$<TARGET_FILE:${program}>")
    add_dependencies(${ARG_NAME} ${program})
  endforeach()
  set(cost 0)
  if(ARG_LONG)
    set(cost 1000)
  endif()
  gtest_discover_tests(${ARG_NAME} TEST_PREFIX "unit." DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1" COST ${cost})
endfunction()
