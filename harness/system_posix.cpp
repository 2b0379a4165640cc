#include "harness/system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

namespace harness::detail {

namespace {

// The whole text, or false with errno set.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

std::vector<std::string> command_line_arguments(int argc, const char* const* argv) {
  return {argv, argv + argc};
}

bool prepare_stdout() {
  return ::isatty(STDOUT_FILENO) == 1;
}

std::expected<void, std::string> write_file_atomically(const std::string& path,
                                                       std::string_view text) {
  const auto failure = [&](std::string_view what) {
    return std::unexpected(
        fmt::format("cannot write {}: {}: {}", path, what, std::generic_category().message(errno)));
  };
  const std::filesystem::path target(path);
  std::string temporary =
      (target.parent_path() / fmt::format(".{}.tmp.XXXXXX", target.filename().string())).string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return failure("creating a temporary file");
  const auto abandon = [&](std::string_view what) {
    auto error = failure(what);
    ::close(fd);
    ::unlink(temporary.c_str());
    return error;
  };
  if (!write_all(fd, text)) return abandon("writing");
  if (::fchmod(fd, 0644) != 0) return abandon("setting permissions");
  if (::close(fd) != 0) {
    auto error = failure("closing");
    ::unlink(temporary.c_str());
    return error;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    auto error = failure("renaming the temporary file");
    ::unlink(temporary.c_str());
    return error;
  }
  return {};
}

std::expected<AppendFile, std::string> AppendFile::create(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    return std::unexpected(
        fmt::format("cannot write {}: {}", path, std::generic_category().message(errno)));
  }
  return AppendFile(fd, path);
}

std::expected<void, std::string> AppendFile::append(std::string_view text) {
  if (!write_all(static_cast<int>(handle_), text)) {
    return std::unexpected(
        fmt::format("cannot write {}: {}", path_, std::generic_category().message(errno)));
  }
  return {};
}

void AppendFile::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace harness::detail
