// A report stream that a running case can watch: it waits until the harness
// has written a text, such as the slow-case line, a given number of times.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <ostream>
#include <span>
#include <streambuf>
#include <string>

#include "harness/harness.h"

namespace harness_test {

inline std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class WatchedBuffer : public std::streambuf {
 public:
  // Waits until text appears `times` times or the limit passes; says whether it did.
  bool wait_for(const std::string& text, std::size_t times,
                std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(mutex_);
    return grew_.wait_for(lock, limit, [&] { return count_of(text_, text) >= times; });
  }
  std::string text() {
    const std::lock_guard lock(mutex_);
    return text_;
  }

 protected:
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    {
      const std::lock_guard lock(mutex_);
      text_.append(data, static_cast<std::size_t>(size));
    }
    grew_.notify_all();
    return size;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
  }

 private:
  std::mutex mutex_;
  std::condition_variable grew_;
  std::string text_;
};

// std::latch's count_down and wait, on a mutex and a condition variable:
// libstdc++ 12's std::latch sleeps in atomic wait, which without futexes
// (mingw-w64, so these tests under Wine) can miss the count reaching zero.
class Latch {
 public:
  explicit Latch(std::ptrdiff_t count) : count_(count) {}
  void count_down() {
    {
      const std::lock_guard lock(mutex_);
      --count_;
    }
    reached_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    reached_.wait(lock, [this] { return count_ <= 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable reached_;
  std::ptrdiff_t count_;
};

// Runs a table in process on two threads, the report going to `report` and
// the slow-case line coming after `slow_after`; yields the exit status.
inline int run_on_two_threads(WatchedBuffer& report, std::span<const harness::Case> cases,
                              std::chrono::milliseconds slow_after) {
  std::ostream out(&report);
  harness::RunSettings settings;
  settings.out = &out;
  settings.slow_after = slow_after;
  const char* argv[] = {"watched", "--test-threads=2", nullptr};
  return harness::run(2, argv, cases, settings);
}

}  // namespace harness_test
