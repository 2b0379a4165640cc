# SQLite compiled from its amalgamation for the target, as the static library
# vesk_sqlite3 that vesk, the suite's driver and our tests all link. The
# amalgamation is generated once per checkout from Debian's sqlite3 source
# package (scripts/sqlite-amalgamation.sh).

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

add_library(vesk_sqlite3 STATIC "${VESK_SQLITE_AMALGAMATION_DIR}/sqlite3.c")
add_library(SQLite::SQLite3 ALIAS vesk_sqlite3)
target_include_directories(vesk_sqlite3 SYSTEM PUBLIC "${VESK_SQLITE_AMALGAMATION_DIR}")
target_compile_definitions(vesk_sqlite3 PRIVATE
  # Connections may be shared between threads (the suite's cases run on threads).
  SQLITE_THREADSAFE=1
  # Nothing loads extensions; leaving the loader out also keeps dlopen out of
  # the static executables.
  SQLITE_OMIT_LOAD_EXTENSION
  SQLITE_DEFAULT_MEMSTATUS=0
  SQLITE_LIKE_DOESNT_MATCH_BLOBS
  SQLITE_MAX_SCHEMA_RETRY=25)
if(UNIX)
  # Without usleep, SQLite's busy handler waits in whole seconds, which would
  # turn the tool's 2-second spool wait into one or two coarse retries.
  target_compile_definitions(vesk_sqlite3 PRIVATE HAVE_USLEEP=1 HAVE_LOCALTIME_R=1 HAVE_GMTIME_R=1)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    target_compile_definitions(vesk_sqlite3 PRIVATE HAVE_FDATASYNC=1 HAVE_STRCHRNUL=1)
  endif()
endif()
# Third-party code: optimised in every build type and not instrumented by the
# sanitizers, which are there for our own code.
set_property(TARGET vesk_sqlite3 PROPERTY COMPILE_OPTIONS "")
target_compile_options(vesk_sqlite3 PRIVATE -O2)
target_link_libraries(vesk_sqlite3 PUBLIC Threads::Threads)
if(UNIX)
  target_link_libraries(vesk_sqlite3 PUBLIC m)
endif()
