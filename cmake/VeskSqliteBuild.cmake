# cmake -DTREE=DIR -P VeskSqliteBuild.cmake: brings the shared SQLite tree DIR
# up to date, quietly unless it fails. Trees that share it may build at the
# same time; they take turns.
file(LOCK "${TREE}.lock" GUARD PROCESS TIMEOUT 1800)
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${TREE}"
  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "SQLite's shared library in ${TREE} did not build:\n${output}")
endif()
