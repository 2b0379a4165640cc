# Every dependency comes from a Debian package; a missing one stops the
# configure step with the package to install (scripts/setup.sh installs them all).
#
# The same code path serves every target: nlohmann/json, CLI11 and {fmt} (in
# header-only mode) are headers; SQLite and GoogleTest are compiled for the
# target from the sources Debian ships (tests/ needs GoogleTest; a cross
# compiler cannot use the host's libgtest.a).

find_package(Threads REQUIRED)

# The header-only libraries live in /usr/include, next to the host's C library.
# A cross compiler must not search there, so each library's own folder is
# reached through a symbolic link in a directory that holds nothing else.
set(VESK_HEADER_ROOT "/usr/include" CACHE PATH "Where nlohmann/, CLI/ and fmt/ are installed")
set(_vesk_headers "${CMAKE_BINARY_DIR}/vesk-headers")
file(MAKE_DIRECTORY "${_vesk_headers}")

function(vesk_header_library target folder probe debian_package)
  if(NOT EXISTS "${VESK_HEADER_ROOT}/${folder}/${probe}")
    message(FATAL_ERROR
      "${VESK_HEADER_ROOT}/${folder}/${probe} was not found. Install the Debian package "
      "'${debian_package}' (scripts/setup.sh installs every dependency: run 'make deps').")
  endif()
  file(CREATE_LINK "${VESK_HEADER_ROOT}/${folder}" "${_vesk_headers}/${folder}" SYMBOLIC)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${target} SYSTEM INTERFACE "${_vesk_headers}")
endfunction()

vesk_header_library(nlohmann_json::nlohmann_json nlohmann json.hpp nlohmann-json3-dev)
vesk_header_library(CLI11::CLI11 CLI CLI.hpp libcli11-dev)
vesk_header_library(fmt::fmt-header-only fmt format.h libfmt-dev)
target_compile_definitions(fmt::fmt-header-only INTERFACE FMT_HEADER_ONLY=1)
add_library(fmt::fmt ALIAS fmt::fmt-header-only)

include(VeskSqlite)

# GoogleTest from Debian's googletest sources, built with the project's compiler.
set(VESK_GTEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest's source tree")
if(NOT EXISTS "${VESK_GTEST_SOURCE_DIR}/googletest/CMakeLists.txt")
  message(FATAL_ERROR
    "GoogleTest's sources were not found in ${VESK_GTEST_SOURCE_DIR}. Install the Debian "
    "package 'googletest' (scripts/setup.sh installs every dependency: run 'make deps').")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory("${VESK_GTEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
# Like SQLite, GoogleTest is not what the sanitizers are there for; it was a
# prebuilt library before and stays uninstrumented.
if(VESK_SANITIZE)
  set_property(TARGET gtest gtest_main PROPERTY COMPILE_OPTIONS "")
endif()
# Third-party code's warnings are not ours to mend (GCC 12 finds false
# -Wrestrict ones in its string code at the cross trees' -O3).
target_compile_options(gtest PRIVATE -w)
target_compile_options(gtest_main PRIVATE -w)
