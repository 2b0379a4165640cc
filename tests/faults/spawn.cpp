/*
 * Starts child processes with posix_spawn, either collecting their output until they finish or
 * leaving them running. A collected run creates three pipes, spawns the child, pumps all streams
 * in one poll loop and only then reaps it. Both ways share the same signal setup and spawn step,
 * and failures of the checked system calls come back as text naming the call.
 */
#include "tests/faults/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include <fmt/format.h>

extern char** environ;

namespace faults {
namespace {

std::string os_error(std::string_view what, int error) {
  return fmt::format("{}: {}", what, std::strerror(error));
}

// Owns one file descriptor; closes it once.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  // The source is left at -1, so its destructor closes nothing.
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

// Both ends close-on-exec: a child gets only the ends dup2'ed onto its
// standard streams, so a sibling never holds another child's pipe open.
std::expected<Pipe, std::string> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_error("pipe2", errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// The result borrows the strings' buffers, so the texts must outlive it unchanged. The trailing
// nullptr ends the list, as posix_spawn requires for argv and envp.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> result;
  result.reserve(texts.size() + 1);
  for (const auto& text : texts) result.push_back(const_cast<char*>(text.c_str()));
  result.push_back(nullptr);
  return result;
}

// File actions and attributes released on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // The child starts with default signal handling and nothing blocked,
    // whatever a stand-in that ignores SIGPIPE has set for itself.
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so SIGPIPE has to be put back to its default
    // explicitly.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

std::expected<pid_t, std::string> spawn(const Command& command, SpawnSetup& setup) {
  // File actions run in the order added, so this directory change follows any redirections the
  // caller already queued. It happens in the child alone; the parent's directory stays as it was.
  if (!command.working_directory.empty())
    posix_spawn_file_actions_addchdir_np(&setup.actions, command.working_directory.c_str());
  auto argv = pointers(command.argv);
  auto envp = pointers(command.env);
  pid_t pid = 0;
  // posix_spawn returns the error number itself, so errno is not consulted.
  const int error = ::posix_spawn(&pid, command.program.c_str(), &setup.actions, &setup.attributes,
                                  argv.data(), envp.data());
  if (error != 0) return std::unexpected(os_error("posix_spawn " + command.program, error));
  return pid;
}

std::expected<int, std::string> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(os_error("waitpid", errno));
  }
  return status;
}

}  // namespace

std::expected<Outcome, std::string> run(const Command& command) {
  auto in = make_pipe();
  if (!in) return std::unexpected(in.error());
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  auto err = make_pipe();
  if (!err) return std::unexpected(err.error());

  SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, in->read.get(), 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out->write.get(), 1);
  posix_spawn_file_actions_adddup2(&setup.actions, err->write.get(), 2);
  auto pid = spawn(command, setup);
  if (!pid) return std::unexpected(pid.error());
  // The parent must drop its copies of the child's ends. While it held a write end of out or err,
  // reading that pipe would never reach end of file and the loop below would not finish.
  in->read.reset();
  out->write.reset();
  err->write.reset();

  Outcome outcome;
  outcome.pid = *pid;
  std::string_view pending;
  // Input is written without blocking, since a writable pipe may have room for only part of it and
  // a blocking write would stop the draining of output. With no input the write end closes at
  // once, so the child reads end of file.
  if (command.input && !command.input->empty()) {
    pending = *command.input;
    ::fcntl(in->write.get(), F_SETFL, O_NONBLOCK);
  } else {
    in->write.reset();
  }

  // One poll loop feeds the input and drains both outputs, so that no pipe
  // can fill up and stall the child.
  while (in->write.open() || out->read.open() || err->read.open()) {
    // A closed Fd holds -1, which poll skips with revents 0, so finished streams can keep their
    // slots.
    pollfd fds[3] = {
        {in->write.get(), POLLOUT, 0}, {out->read.get(), POLLIN, 0}, {err->read.get(), POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error("poll", errno));
    }
    if (fds[0].revents != 0) {
      const ssize_t n = ::write(in->write.get(), pending.data(), pending.size());
      if (n > 0) pending.remove_prefix(static_cast<std::size_t>(n));
      // Closing after the last byte gives the child its end of file. A hard write error, such as
      // EPIPE once the child has closed its input, drops the rest without failing the run.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || pending.empty()) in->write.reset();
    }
    Fd* readers[2] = {&out->read, &err->read};
    std::string* sinks[2] = {&outcome.out, &outcome.err};
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not just POLLIN: a hangup may arrive alone, and only a read
      // returning 0 closes the stream and lets the loop end.
      if (fds[i + 1].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(readers[i]->get(), buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        readers[i]->reset();
      }
    }
  }

  // Reached once both outputs hit end of file, which can be later than the child's exit if a
  // descendant still holds them open.
  auto status = wait_for(*pid);
  if (!status) return std::unexpected(status.error());
  outcome.wait_status = *status;
  return outcome;
}

std::expected<pid_t, std::string> start_detached(const Command& command) {
  SpawnSetup setup;
  // Only standard input is redirected; output and errors go to the caller's own streams. The pid
  // is returned without waiting, so reaping is left to the caller.
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  return spawn(command, setup);
}

std::string describe_status(int wait_status) {
  if (WIFEXITED(wait_status)) return fmt::format("exit status: {}", WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) {
    const int signal = WTERMSIG(wait_status);
    // Null for a number without a known abbreviation, in which case only the number is shown.
    // Signal 9 gives "signal: 9 (SIGKILL)".
    const char* name = ::sigabbrev_np(signal);
    std::string text =
        name ? fmt::format("signal: {} (SIG{})", signal, name) : fmt::format("signal: {}", signal);
    if (WCOREDUMP(wait_status)) text += " (core dumped)";
    return text;
  }
  return fmt::format("wait status {}", wait_status);
}

std::vector<std::string> current_environment() {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) result.emplace_back(*entry);
  return result;
}

}  // namespace faults
