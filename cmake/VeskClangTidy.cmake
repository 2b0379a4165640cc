# -DVESK_CLANG_TIDY=ON runs clang-tidy over the project's own C++ files while
# they compile, with the checks of .clang-tidy; any finding fails the build.
# Included after the dependencies, so that what the build compiles of theirs
# is left alone.
#
# clang-tidy parses every file as clang would. Before clang 16 it cannot read
# libstdc++ 12's std::expected at all; clang 16 calls C++23 c++2b, and clang
# 16 to 18 implement what <expected> needs but report an older
# __cpp_concepts, which libstdc++ checks for, so the value is raised for them
# (scripts/fuzz.sh does the same for its clang build).
option(VESK_CLANG_TIDY "Run clang-tidy while compiling" OFF)
if(NOT VESK_CLANG_TIDY)
  return()
endif()

find_program(CLANG_TIDY_EXE
  NAMES clang-tidy-19 clang-tidy-18 clang-tidy-17 clang-tidy-16 clang-tidy REQUIRED)
execute_process(COMMAND "${CLANG_TIDY_EXE}" --version OUTPUT_VARIABLE _tidy_version)
string(REGEX MATCH "version ([0-9]+)" _ "${_tidy_version}")
set(_tidy_major "${CMAKE_MATCH_1}")
if(NOT _tidy_major OR _tidy_major LESS 16)
  message(FATAL_ERROR "${CLANG_TIDY_EXE} is version ${_tidy_major}; vesk needs clang-tidy 16 "
    "or newer (run 'bash scripts/setup.sh tidy' for Debian's clang-tidy-16)")
endif()
set(CMAKE_CXX_CLANG_TIDY "${CLANG_TIDY_EXE}")
if(_tidy_major LESS 17)
  list(APPEND CMAKE_CXX_CLANG_TIDY --extra-arg=-std=c++2b)
endif()
if(_tidy_major LESS 19)
  list(APPEND CMAKE_CXX_CLANG_TIDY
    --extra-arg=-U__cpp_concepts --extra-arg=-D__cpp_concepts=202002L)
endif()
message(STATUS "clang-tidy: ${CMAKE_CXX_CLANG_TIDY}")
