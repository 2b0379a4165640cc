// The operating system's half of one child run, beneath subprocess.h: start
// the program with three pipes, move bytes through them, end and reap it.
// child_posix.cpp and child_win32.cpp implement it (and the rest of
// subprocess.h that touches the system); subprocess.cpp drives it.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "suite/driver/subprocess.h"

namespace suite::detail {

// Owns a started child and the parent's three pipe ends, which no other child
// inherits. Dropping it closes the ends but neither ends nor reaps the child:
// the caller waits for it on every path (wait, after kill when abandoning).
// The three streams may be used from three threads at once.
class Child {
 public:
  static std::expected<Child, std::string> start(const ProcessRequest& request);

  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  ~Child();

  // Writes every byte to the child's input, then closes it. A child that
  // closed its input or ended early just does not get the rest.
  void write_input(std::string_view bytes) noexcept;
  // Closes the input without data: the child reads end of input at once.
  void close_input() noexcept;
  // The whole stream, up to the end that the last holder's close makes; a
  // read that fails yields an empty stream.
  std::string read_output() noexcept;
  std::string read_error() noexcept;
  // Ends the child at once; for a run that is being abandoned.
  void kill() noexcept;
  // Waits without a time limit; once only.
  std::expected<ExitStatus, std::string> wait();
  int pid() const;

 private:
  struct State;
  explicit Child(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace suite::detail
