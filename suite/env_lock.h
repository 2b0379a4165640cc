// ENV_LOCK: the right to change the process environment and to start
// children. Every case body holds it from its first step to its last, so case
// bodies never overlap even when the harness runs them on several threads.
#pragma once

#include <atomic>

namespace suite {

// A non-recursive lock with an abandoned mark: a case that fails while
// holding it marks it, and every later case takes it all the same.
class EnvLock {
 public:
  // Releases the lock when dropped; marks it abandoned when dropped by unwinding.
  class [[nodiscard]] Token {
   public:
    Token(Token&& other) noexcept;
    Token& operator=(Token&&) = delete;
    Token(const Token&) = delete;
    ~Token();

   private:
    friend class EnvLock;
    explicit Token(EnvLock& lock);
    EnvLock* lock_;
    int exceptions_at_take_;
  };

  constexpr EnvLock() = default;
  EnvLock(const EnvLock&) = delete;
  EnvLock& operator=(const EnvLock&) = delete;

  // Blocks without a time limit. The running case's clock stands still during
  // the wait and starts from zero once the lock is held: the harness's
  // slow-case notice counts from here, not from the wait.
  Token take();

  // Set once, never cleared.
  bool abandoned() const { return abandoned_.load(); }

 private:
  void unlock();

  // A lock of its own rather than std::mutex, whose constructor is not
  // constexpr everywhere (mingw-w64's) and whose destructor is not always
  // trivial: ENV_LOCK must be ready before anything runs and outlive
  // everything. Waiters nap between tries (env_lock.cpp says why not atomic wait).
  std::atomic<bool> locked_{false};
  std::atomic<bool> abandoned_{false};
};

// One per process, created unlocked before any case runs and never destroyed
// (it has nothing to destroy).
extern constinit EnvLock ENV_LOCK;

}  // namespace suite
