// C lets stdout and stderr be macros for any expression of type FILE*.
// glibc's expand to variables of the same names; mingw-w64's expand to calls
// (__acrt_iob_func), which would swallow ToolOutput's members of those names
// and every use of them. There the macros become variables of the same
// names, which C code keeps using and which member names may share.
#pragma once

#include <cstdio>

#if defined(_WIN32)
#undef stdout
#undef stderr
inline std::FILE* const stdout = __acrt_iob_func(1);
inline std::FILE* const stderr = __acrt_iob_func(2);
#endif
