// A FIFO for tests of readers that must not block on one. Should a reader
// still wait on it after `patience`, its writing end is opened and closed
// again, so that the reader sees end-of-file: the test then fails on what
// the reader returned instead of hanging.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace suite_test {

class GuardedFifo {
 public:
  GuardedFifo(std::filesystem::path path, std::chrono::milliseconds patience)
      : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0644) != 0) {
      throw std::runtime_error("mkfifo " + path_.string() + ": " + std::strerror(errno));
    }
    // A plain thread and a flag under the mutex: libc++ 16 (the macOS
    // toolchain's) has neither std::jthread nor <stop_token>.
    guard_ = std::thread([this, patience] {
      std::unique_lock lock(mutex_);
      if (wake_.wait_for(lock, patience, [this] { return stop_; })) return;
      while (!stop_) {
        // Succeeds only while a reader has the FIFO open (or waits to).
        if (const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
          ::close(fd);
          freed_a_reader_ = true;
        }
        wake_.wait_for(lock, std::chrono::milliseconds(20), [this] { return stop_; });
      }
    });
  }
  GuardedFifo(const GuardedFifo&) = delete;
  GuardedFifo& operator=(const GuardedFifo&) = delete;
  ~GuardedFifo() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    guard_.join();
  }

  const std::filesystem::path& path() const { return path_; }
  // A reader was still waiting when patience ran out.
  bool freed_a_reader() const { return freed_a_reader_; }

 private:
  std::filesystem::path path_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;  // under mutex_
  std::atomic<bool> freed_a_reader_{false};
  std::thread guard_;
};

}  // namespace suite_test
