#include "suite/env_lock.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>
#include <type_traits>
#include <utility>

#include "harness/harness.h"

namespace suite {

static_assert(std::is_trivially_destructible_v<EnvLock>,
              "ENV_LOCK must outlive every case, including at process exit");

constinit EnvLock ENV_LOCK;

EnvLock::Token::Token(EnvLock& lock)
    : lock_(&lock), exceptions_at_take_(std::uncaught_exceptions()) {}

EnvLock::Token::Token(Token&& other) noexcept
    : lock_(std::exchange(other.lock_, nullptr)), exceptions_at_take_(other.exceptions_at_take_) {}

EnvLock::Token::~Token() {
  if (lock_ == nullptr) return;
  if (std::uncaught_exceptions() > exceptions_at_take_) lock_->abandoned_.store(true);
  lock_->unlock();
}

EnvLock::Token EnvLock::take() {
  // A case queued behind another has not started yet.
  harness::stop_case_clock();
  // Not atomic wait: libstdc++ 12 without futexes (mingw-w64) checks the value
  // outside the mutex its notify never takes, so a release can be missed and
  // the waiter sleep for ever. Short yields, then naps of up to a millisecond.
  auto nap = std::chrono::microseconds(1);
  for (int round = 0; locked_.exchange(true, std::memory_order_acquire); ++round) {
    if (round < 64) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(nap);
      nap = std::min(nap * 2, std::chrono::microseconds(1000));
    }
  }
  harness::restart_case_clock();
  return Token(*this);
}

void EnvLock::unlock() {
  locked_.store(false, std::memory_order_release);
}

}  // namespace suite
