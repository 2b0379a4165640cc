#pragma once
// Runs child processes for the reliability tests: posix_spawn with an argv and
// an environment block of its own, all three standard streams on close-on-exec
// pipes, and one poll loop that feeds and drains every child at once, so that
// many children run together without a thread per stream and none can stall
// another by filling a pipe.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vesk_rel {

struct Job {
  std::vector<std::string> argv;  // argv[0] is an absolute path: no PATH search
  std::vector<std::string> env;   // "NAME=value", the child's whole environment
  std::string input;              // written to standard input, which is then closed
  std::string cwd;                // empty: the parent's
  // SIGKILL the child this long after the whole batch was started.
  std::optional<std::chrono::microseconds> kill_after;
};

struct Outcome {
  bool exited = false;  // ended by _exit/return: `code` is meaningful
  int code = -1;
  int signal = 0;          // the signal that ended it, when it did not exit
  bool killed = false;     // we sent the SIGKILL of `kill_after`
  bool timed_out = false;  // still running at the batch's limit and killed for it
  std::string out;
  std::string err;
  std::chrono::microseconds elapsed{0};  // from the batch's start to the streams' end

  // "exited with code N", "killed by signal S", with "(timed out)" when it was.
  std::string describe() const;
};

// Starts every job, then writes every input, so the children pass their
// startup together and meet at their first read of standard input.
// Children still running after `limit` are killed and marked timed_out.
std::vector<Outcome> run_together(const std::vector<Job>& jobs,
                                  std::chrono::milliseconds limit = std::chrono::seconds(120));

inline Outcome run_one(const Job& job,
                       std::chrono::milliseconds limit = std::chrono::seconds(120)) {
  return run_together({job}, limit).front();
}

}  // namespace vesk_rel
