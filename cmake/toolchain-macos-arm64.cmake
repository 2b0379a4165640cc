# macOS on Apple silicon, 11.0 or newer (see VeskZigMacos.cmake).
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(VESK_ZIG_TARGET aarch64-macos.11.0)
include("${CMAKE_CURRENT_LIST_DIR}/VeskZigMacos.cmake")
