// Per-case output capture. Cases run on threads and share the process's
// streams, so instead of redirecting file descriptors every harness thread
// knows its running case and out()/err() append to that case's buffer.
#pragma once

#include <functional>
#include <iosfwd>
#include <mutex>
#include <string>
#include <string_view>

namespace harness::detail {

// The run's real streams and the one mutex that keeps whole writes apart.
struct Sinks {
  std::ostream& out;
  std::ostream& err;
  std::mutex mutex;

  // Writes and flushes under the mutex.
  void write(std::ostream& stream, std::string_view text);
};

// What the thread running a case knows about it.
struct CaseContext {
  std::string captured;                         // out() and err() text in the order written
  Sinks* direct = nullptr;                      // set with --nocapture: write straight through
  std::function<void(bool running)> set_clock;  // true: restart from zero; false: stop
};

// Makes a context the running case of this thread for the scope's lifetime.
class CaseScope {
 public:
  explicit CaseScope(CaseContext& context);
  ~CaseScope();
  CaseScope(const CaseScope&) = delete;
  CaseScope& operator=(const CaseScope&) = delete;

 private:
  CaseContext* previous_;
};

}  // namespace harness::detail
