# Shared compile settings. Product and test code link vesk_settings (language
# level, include root) and vesk_warnings; sanitizers are a build-wide option.

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

option(VESK_WERROR "Treat warnings as errors" OFF)
set(VESK_SANITIZE "" CACHE STRING "Sanitizers to build with: empty, 'address,undefined' or 'thread'")

set(CMAKE_CXX_STANDARD 23)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

add_library(vesk_settings INTERFACE)
target_include_directories(vesk_settings INTERFACE "${PROJECT_SOURCE_DIR}")
target_compile_features(vesk_settings INTERFACE cxx_std_23)
# Failure reports name sources relative to the repository, as in tests/foo.cpp:12:5.
target_compile_options(vesk_settings INTERFACE "-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=")
# A release binary must not depend on where its clone lies, so that anyone can
# rebuild a tag and compare (scripts/reproduce.sh): Release trees map the
# checkout and the build tree out of every path the compiler writes, in every
# target, third-party ones too. Other trees keep full paths for the debugger.
add_compile_options(
  "$<$<CONFIG:Release>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=>"
  "$<$<CONFIG:Release>:-ffile-prefix-map=${PROJECT_BINARY_DIR}/=build/>")

add_library(vesk_warnings INTERFACE)
target_compile_options(vesk_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-qual
  -Wformat=2 -Wimplicit-fallthrough -Wundef
  $<$<BOOL:${VESK_WERROR}>:-Werror>)

# A sanitizer tree is for finding faults, not for speed or a debugger: -O1,
# as the sanitizers' own guides advise, and line tables (-g1), which is all a
# report's stack trace needs; half the compile time of -O2 -g.
if(VESK_SANITIZE)
  add_compile_options(-fsanitize=${VESK_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all -O1 -g1)
  add_link_options(-fsanitize=${VESK_SANITIZE})
endif()

# Each operating-system interface of the harness and the suite (foo.h) has a
# POSIX and a Windows file (foo_posix.cpp, foo_win32.cpp); VESK_OS names the one to build.
if(WIN32)
  set(VESK_OS win32)
else()
  set(VESK_OS posix)
endif()
