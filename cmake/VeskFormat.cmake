# 'format' rewrites every C++ file in place; 'check-format' fails on any difference.
find_program(CLANG_FORMAT_EXE NAMES clang-format clang-format-14)
if(CLANG_FORMAT_EXE)
  file(GLOB_RECURSE VESK_FORMAT_SOURCES
    "${PROJECT_SOURCE_DIR}/harness/*.[ch]pp" "${PROJECT_SOURCE_DIR}/harness/*.h"
    "${PROJECT_SOURCE_DIR}/suite/*.[ch]pp" "${PROJECT_SOURCE_DIR}/suite/*.h"
    "${PROJECT_SOURCE_DIR}/vesk/*.[ch]pp" "${PROJECT_SOURCE_DIR}/vesk/*.h"
    "${PROJECT_SOURCE_DIR}/tests/*.[ch]pp" "${PROJECT_SOURCE_DIR}/tests/*.h"
    "${PROJECT_SOURCE_DIR}/bench/*.[ch]pp" "${PROJECT_SOURCE_DIR}/bench/*.h")
  add_custom_target(format COMMAND "${CLANG_FORMAT_EXE}" -i ${VESK_FORMAT_SOURCES}
    COMMENT "clang-format: formatting the C++ sources"
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" VERBATIM)
  add_custom_target(check-format COMMAND "${CLANG_FORMAT_EXE}" --dry-run --Werror ${VESK_FORMAT_SOURCES}
    COMMENT "clang-format: checking the C++ sources"
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" VERBATIM)
endif()
