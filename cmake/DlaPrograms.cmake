# The one list of simulation programs, programs.txt at the top of the tree.
#
#   DLA_PROGRAMS            every listed program, in the list's order
#   DLA_PROGRAMS_<family>   those of one family (reference, hybrid, model, ...)
#   dla_add_listed_programs(FAMILY f DEPS ...)
#                           declares the family's programs from their mains in the calling folder
#   dla_check_listed_programs()
#                           at the end of the configuration: every listed program is declared, and
#                           the generated header listed_programs.hpp (for tests and step counters)
#                           names each with its family, whether it takes a stick probability, its
#                           built executable and its assembly (the type its main runs)
set(DLA_PROGRAMS "")
file(STRINGS ${PROJECT_SOURCE_DIR}/programs.txt _dla_program_lines REGEX "^[^#]")
foreach(line IN LISTS _dla_program_lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    continue()
  endif()
  string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
  list(LENGTH fields count)
  if(NOT count EQUAL 4)
    message(FATAL_ERROR "programs.txt: \"${line}\" is not: name family stick main")
  endif()
  list(GET fields 0 name)
  list(GET fields 1 family)
  list(GET fields 2 stick)
  list(GET fields 3 main)
  if(NOT stick MATCHES "^(yes|no)$")
    message(FATAL_ERROR "programs.txt: the stick column of ${name} is \"${stick}\", not yes or no")
  endif()
  list(APPEND DLA_PROGRAMS ${name})
  list(APPEND DLA_PROGRAMS_${family} ${name})
  set(DLA_PROGRAM_FAMILY_${name} ${family})
  set(DLA_PROGRAM_STICK_${name} ${stick})
  set(DLA_PROGRAM_MAIN_${name} ${main})
endforeach()

function(dla_add_listed_programs)
  cmake_parse_arguments(ARG "" "FAMILY" "DEPS" ${ARGN})
  foreach(name IN LISTS DLA_PROGRAMS_${ARG_FAMILY})
    dla_add_program(NAME ${name} SOURCES ${DLA_PROGRAM_MAIN_${name}} DEPS ${ARG_DEPS})
  endforeach()
endfunction()

function(dla_check_listed_programs)
  set(rows "")
  set(model_numbers "")
  set(assemblies "")
  foreach(name IN LISTS DLA_PROGRAMS)
    if(NOT TARGET ${name})
      message(FATAL_ERROR "programs.txt lists ${name}, but no folder declares it "
                          "(dla_add_listed_programs in the folder of ${DLA_PROGRAM_FAMILY_${name}})")
    endif()
    if(DLA_PROGRAM_STICK_${name} STREQUAL "yes")
      set(stick true)
    else()
      set(stick false)
    endif()
    string(APPEND rows
           "    {\"${name}\", \"${DLA_PROGRAM_FAMILY_${name}}\", ${stick}, \"$<TARGET_FILE:${name}>\"},\n")
    # lattice-ref-stick is assembled as LatticeRefStick in its family's namespace.
    string(REPLACE "-" ";" words "${name}")
    set(type "")
    foreach(word IN LISTS words)
      string(SUBSTRING "${word}" 0 1 first)
      string(SUBSTRING "${word}" 1 -1 rest)
      string(TOUPPER "${first}" first)
      string(APPEND type "${first}${rest}")
    endforeach()
    string(APPEND assemblies " \\\n  X(${DLA_PROGRAM_FAMILY_${name}}, \"${name}\", ${type})")
    if(name MATCHES "^lattice-model-([0-9]+)$")
      string(APPEND model_numbers " X(${CMAKE_MATCH_1})")
    endif()
  endforeach()
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/generated/listed_programs.hpp CONTENT
"// Generated from programs.txt by cmake/DlaPrograms.cmake: every simulation program.
#pragma once

#include <string_view>

namespace dla_programs {

struct Listed {
  std::string_view name;
  std::string_view family;
  bool takesStick;
  const char* path;
};

inline constexpr Listed kListed[] = {
${rows}};

}  // namespace dla_programs

// X(NN) for every lattice-model-NN, whose assembly is variants::LatticeModelNN.
#define DLA_LISTED_MODEL_NUMBERS(X)${model_numbers}

// X(family, name, Type) for every program, in the list's order: Type is its assembly in its
// family's namespace (reference::LatticeRef, hybrid::LatticeHybrid1, quillon::variants::LatticeModel01).
#define DLA_LISTED_ASSEMBLIES(X)${assemblies}
")
endfunction()
