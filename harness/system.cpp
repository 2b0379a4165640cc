// What the platform files share: AppendFile's ownership of its handle.
#include <utility>

#include "harness/system.h"

namespace harness::detail {

AppendFile::AppendFile(AppendFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}
AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}
AppendFile::~AppendFile() {
  close();
}

}  // namespace harness::detail
