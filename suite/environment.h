// The suite's own process environment, read and changed only here (and only
// while ENV_LOCK is held). environment_posix.cpp and environment_win32.cpp
// implement it; names and values are UTF-8 text, and on Windows names match
// without regard to letter case, as the system matches them.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace suite {

// The variable's text; none when it is unset or its value is not valid
// Unicode (not UTF-8 on POSIX, not well-formed UTF-16 on Windows).
std::optional<std::string> environment_variable(std::string_view name);

// The error names the variable, the value when setting, and the OS error.
std::expected<void, std::string> set_environment_variable(std::string_view name,
                                                          std::string_view value);
std::expected<void, std::string> remove_environment_variable(std::string_view name);

}  // namespace suite
