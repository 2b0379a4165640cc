/*
 * Reads and changes the C library's environment, copying each name and value into a std::string
 * first because the C calls need terminated text.
 */
#include "suite/environment.h"

#include <stdlib.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "suite/driver/text.h"

namespace suite {
namespace {

std::string os_error(int error) {
  // For EINVAL, 22 on Linux, the text ends in "(os error 22)".
  return fmt::format("{} (os error {})", std::generic_category().message(error), error);
}

}  // namespace

std::optional<std::string> environment_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  // Copied at once, since a later setenv or unsetenv may invalidate the pointer.
  return std::string(value);
}

// The final 1 makes setenv overwrite; with 0 it would keep an existing value and still report
// success.
std::expected<void, std::string> set_environment_variable(std::string_view name,
                                                          std::string_view value) {
  // Cases change the environment only while they hold ENV_LOCK.
  // NOLINTNEXTLINE(concurrency-mt-unsafe)
  if (::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) != 0) {
    return std::unexpected(fmt::format("cannot set {} to {}: {}", name, value, os_error(errno)));
  }
  return {};
}

// unsetenv succeeds for a name that is not set, so putting back an absent variable needs no test
// first.
std::expected<void, std::string> remove_environment_variable(std::string_view name) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): under ENV_LOCK
  if (::unsetenv(std::string(name).c_str()) != 0) {
    return std::unexpected(fmt::format("cannot remove {}: {}", name, os_error(errno)));
  }
  return {};
}

}  // namespace suite
