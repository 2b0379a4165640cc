# macOS on Intel, 11.0 or newer (see VeskZigMacos.cmake).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VESK_ZIG_TARGET x86_64-macos.11.0)
include("${CMAKE_CURRENT_LIST_DIR}/VeskZigMacos.cmake")
