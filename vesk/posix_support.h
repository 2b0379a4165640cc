#pragma once

// For the POSIX files only: an owned file descriptor.

#include <unistd.h>

namespace vesk {

// Closes on scope exit; the value returned by close is checked where it
// matters, after release().
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

}  // namespace vesk
