# Build options of the toolkit, as INTERFACE targets that dla_add_program, dla_add_library and
# dla_add_test link PRIVATE. Nothing here touches the global CMAKE_CXX_FLAGS.

option(DLA_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)
option(DLA_ENABLE_SANITIZER_ADDRESS "Build with AddressSanitizer" OFF)
option(DLA_ENABLE_SANITIZER_UNDEFINED "Build with UndefinedBehaviorSanitizer" OFF)
option(DLA_ENABLE_SANITIZER_THREAD "Build with ThreadSanitizer (not with AddressSanitizer)" OFF)
option(DLA_BUILD_BENCHMARKS "Build the Google Benchmark programs in bench/" OFF)
set(DLA_BUILD_PYTHON AUTO CACHE STRING
    "Build the Python module latticedla: ON, OFF, or AUTO (when pybind11, NumPy and the Python headers are found, and no sanitizer is on)")
set_property(CACHE DLA_BUILD_PYTHON PROPERTY STRINGS AUTO ON OFF)
option(DLA_BUILD_FUZZERS "Build the libFuzzer targets in fuzz/ (clang only)" OFF)

add_library(dla_warnings INTERFACE)
target_compile_options(dla_warnings INTERFACE
  -Wall        # the common warnings
  -Wextra      # and the extra ones
  -Wpedantic   # no compiler extensions
  -Wshadow     # a local that hides another name is a bug waiting to happen
  # g++ 12 at -O3 reports a false overlap inside std::string's own assignment (fixed in g++ 13).
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>
  $<$<BOOL:${DLA_WARNINGS_AS_ERRORS}>:-Werror>)

# Exact draws depend on every product and sum being rounded on its own: the compiler must never
# contract a multiply and an add into one fused instruction, whatever -march says.
add_library(dla_fp INTERFACE)
target_compile_options(dla_fp INTERFACE -ffp-contract=off -fno-fast-math)

set(_dla_sanitizers "")
if(DLA_ENABLE_SANITIZER_ADDRESS)
  list(APPEND _dla_sanitizers address)
endif()
if(DLA_ENABLE_SANITIZER_UNDEFINED)
  list(APPEND _dla_sanitizers undefined)
endif()
if(DLA_ENABLE_SANITIZER_THREAD)
  if(DLA_ENABLE_SANITIZER_ADDRESS)
    message(FATAL_ERROR "ThreadSanitizer and AddressSanitizer cannot be combined")
  endif()
  list(APPEND _dla_sanitizers thread)
endif()
add_library(dla_sanitizers INTERFACE)
if(_dla_sanitizers)
  list(JOIN _dla_sanitizers "," _dla_sanitizer_list)
  target_compile_options(dla_sanitizers INTERFACE
    -fsanitize=${_dla_sanitizer_list} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(dla_sanitizers INTERFACE -fsanitize=${_dla_sanitizer_list})
endif()

add_library(dla_options INTERFACE)
target_link_libraries(dla_options INTERFACE dla_warnings dla_fp dla_sanitizers)
