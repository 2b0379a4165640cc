# Linux arm64 with Debian's aarch64-linux-gnu cross compiler. vesk links
# statically as on every Linux; the other programs link dynamically against
# Debian's arm64 cross libraries in /usr/aarch64-linux-gnu (static glibc
# programs that resolve names, as GoogleTest does, warn at every link).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(VESK_TARGET_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${VESK_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VESK_TARGET_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${VESK_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest and GoogleTest's discovery start programs through qemu; the programs
# they start reach qemu through binfmt_misc, and qemu finds the arm64
# libraries through /etc/qemu-binfmt/aarch64 (both set up by scripts/setup.sh arm64).
find_program(VESK_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(VESK_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${VESK_QEMU_AARCH64}")
endif()
