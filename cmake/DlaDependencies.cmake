# Every outside library of the build, found once here for all folders, each under one name:
#   CLI11::CLI11, nlohmann_json::nlohmann_json, PkgConfig::cairo, PkgConfig::fontconfig,
#   Threads::Threads
#   GTest::gtest_main, GTest::gmock (with the tests): the installed GoogleTest, or built from its
#                         sources in DLA_GTEST_SOURCE_DIR (a cross build, whose target has no
#                         installed GoogleTest: Debian's googletest package ships the sources)
#   benchmark::benchmark  (with DLA_BUILD_BENCHMARKS)
set(DLA_GTEST_SOURCE_DIR "" CACHE PATH
    "Build GoogleTest from these sources instead of using the installed one")

find_package(CLI11 CONFIG REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(cairo REQUIRED IMPORTED_TARGET GLOBAL cairo)
pkg_check_modules(fontconfig REQUIRED IMPORTED_TARGET GLOBAL fontconfig)
find_package(Threads REQUIRED)

if(BUILD_TESTING)
  if(DLA_GTEST_SOURCE_DIR)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${DLA_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    foreach(target gtest gtest_main gmock gmock_main)
      if(NOT TARGET GTest::${target})
        add_library(GTest::${target} ALIAS ${target})
      endif()
    endforeach()
  else()
    find_package(GTest REQUIRED)
  endif()
  include(GoogleTest)
endif()

if(DLA_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
