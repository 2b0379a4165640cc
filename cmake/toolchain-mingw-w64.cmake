# Windows x86-64 with Debian's mingw-w64 (the posix thread model, which
# std::thread and std::mutex need), statically linked so that no DLL has to
# sit beside the executables. Programs and tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VESK_TARGET_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VESK_TARGET_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VESK_TARGET_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VESK_TARGET_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VESK_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Wine runs the programs for ctest and for GoogleTest's test discovery, in a
# prefix of the build tree's own; scripts/wine-run.sh sets it up on first use.
find_program(VESK_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(VESK_WINE64 NAMES wine64)
if(VESK_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh;${CMAKE_BINARY_DIR}/wine")
endif()
