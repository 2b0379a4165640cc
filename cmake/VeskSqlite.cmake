# SQLite compiled from its amalgamation for the target, as the static library
# vesk_sqlite3 that vesk, the suite's driver and our tests all link. The
# amalgamation is generated once per checkout from Debian's sqlite3 source
# package (scripts/sqlite-amalgamation.sh). It is compiled once per toolchain
# and checkout, in .cache/sqlite3/lib/ (the project in cmake/sqlite/): the
# native, sanitizer, benchmark and release trees all link the same object,
# as do the cross trees and the release builds for that platform.

enable_language(C)

set(VESK_SQLITE_AMALGAMATION_DIR "${PROJECT_SOURCE_DIR}/.cache/sqlite3" CACHE PATH
  "Directory with SQLite's sqlite3.c and sqlite3.h (generated when missing)")
if(NOT EXISTS "${VESK_SQLITE_AMALGAMATION_DIR}/sqlite3.c")
  execute_process(
    COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/sqlite-amalgamation.sh" "${VESK_SQLITE_AMALGAMATION_DIR}"
    RESULT_VARIABLE _vesk_sqlite_result)
  if(NOT _vesk_sqlite_result EQUAL 0)
    message(FATAL_ERROR "SQLite's amalgamation could not be generated (see above); "
      "run 'make deps', or point VESK_SQLITE_AMALGAMATION_DIR at a sqlite3.c and sqlite3.h")
  endif()
endif()

# The shared tree is named after everything that changes the object: the
# compiler and its flags, the target and the library's own settings.
file(SHA256 "${CMAKE_CURRENT_LIST_DIR}/sqlite/CMakeLists.txt" _vesk_sqlite_settings)
set(_vesk_sqlite_toolchain "")
if(CMAKE_TOOLCHAIN_FILE)
  file(SHA256 "${CMAKE_TOOLCHAIN_FILE}" _vesk_sqlite_toolchain)
endif()
string(SHA256 _vesk_sqlite_key
  "${CMAKE_C_COMPILER}|${CMAKE_C_COMPILER_VERSION}|${CMAKE_C_FLAGS}|${CMAKE_SYSTEM_NAME}|${CMAKE_SYSTEM_PROCESSOR}|${_vesk_sqlite_toolchain}|${_vesk_sqlite_settings}|${VESK_SQLITE_AMALGAMATION_DIR}")
string(SUBSTRING "${_vesk_sqlite_key}" 0 12 _vesk_sqlite_key)
string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}-${_vesk_sqlite_key}" _vesk_sqlite_name)
set(VESK_SQLITE_TREE "${VESK_SQLITE_AMALGAMATION_DIR}/lib/${_vesk_sqlite_name}")
set(_vesk_sqlite_library
  "${VESK_SQLITE_TREE}/${CMAKE_STATIC_LIBRARY_PREFIX}vesk_sqlite3${CMAKE_STATIC_LIBRARY_SUFFIX}")

file(MAKE_DIRECTORY "${VESK_SQLITE_AMALGAMATION_DIR}/lib")
file(LOCK "${VESK_SQLITE_TREE}.lock" GUARD FILE TIMEOUT 1800)
if(NOT EXISTS "${VESK_SQLITE_TREE}/build.ninja")
  set(_vesk_sqlite_args -S "${CMAKE_CURRENT_LIST_DIR}/sqlite" -B "${VESK_SQLITE_TREE}" -G Ninja
    "-DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}" "-DCMAKE_C_FLAGS=${CMAKE_C_FLAGS}"
    "-DVESK_SQLITE_AMALGAMATION_DIR=${VESK_SQLITE_AMALGAMATION_DIR}")
  if(CMAKE_TOOLCHAIN_FILE)
    list(APPEND _vesk_sqlite_args "--toolchain" "${CMAKE_TOOLCHAIN_FILE}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" ${_vesk_sqlite_args}
    OUTPUT_VARIABLE _vesk_sqlite_output ERROR_VARIABLE _vesk_sqlite_output
    RESULT_VARIABLE _vesk_sqlite_result)
  if(NOT _vesk_sqlite_result EQUAL 0)
    file(REMOVE_RECURSE "${VESK_SQLITE_TREE}")
    message(FATAL_ERROR "SQLite's shared tree could not be configured:\n${_vesk_sqlite_output}")
  endif()
endif()
file(LOCK "${VESK_SQLITE_TREE}.lock" RELEASE)

# Built with the rest of the tree (so that it overlaps other compiles), by
# whichever tree gets there first; the others find it up to date.
add_custom_target(vesk_sqlite3_build
  COMMAND "${CMAKE_COMMAND}" "-DTREE=${VESK_SQLITE_TREE}" -P "${CMAKE_CURRENT_LIST_DIR}/VeskSqliteBuild.cmake"
  BYPRODUCTS "${_vesk_sqlite_library}"
  COMMENT "SQLite (shared: ${VESK_SQLITE_TREE})"
  VERBATIM)
add_library(vesk_sqlite3 STATIC IMPORTED GLOBAL)
set_target_properties(vesk_sqlite3 PROPERTIES IMPORTED_LOCATION "${_vesk_sqlite_library}")
add_dependencies(vesk_sqlite3 vesk_sqlite3_build)
add_library(SQLite::SQLite3 ALIAS vesk_sqlite3)
target_include_directories(vesk_sqlite3 SYSTEM INTERFACE "${VESK_SQLITE_AMALGAMATION_DIR}")
target_link_libraries(vesk_sqlite3 INTERFACE Threads::Threads)
if(UNIX)
  target_link_libraries(vesk_sqlite3 INTERFACE m)
endif()
