#include "suite/driver/child.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <utility>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

extern char** environ;

namespace suite {
namespace {

// Owns one file descriptor; closes it when dropped.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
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

// Both ends close on exec, so no other child (of this or another thread)
// inherits them; the child gets its own ends through dup2, which clears the
// flag. A child that kept another run's write end would hold that run's read
// open until it ends. pipe2 sets the flag with no window at all; where there
// is none (macOS), a spawn on another thread may fall between pipe() and
// fcntl(), and POSIX_SPAWN_CLOEXEC_DEFAULT in spawn() closes that window.
std::expected<Pipe, std::string> make_pipe() {
  int fds[2];
#if defined(__linux__)
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(describe_os_error(errno));
#else
  if (::pipe(fds) != 0) return std::unexpected(describe_os_error(errno));
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// Writes everything, or stops at the first error: a child that closed its
// input or ended early simply does not get the rest.
void write_all(int fd, std::string_view input) {
  // EPIPE must come back as an error, not kill the suite. Only this thread
  // blocks SIGPIPE; the rest of the process keeps its signal mask.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

  std::string_view rest = input;
  while (!rest.empty()) {
    const ssize_t written = ::write(fd, rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) {
        // Take the SIGPIPE that the failed write left pending on this thread.
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE)) {
          int taken = 0;
          sigwait(&pipe_signal, &taken);
        }
      }
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

// A stream whose read fails counts as empty.
std::string read_all(int fd) noexcept {
  try {
    std::string bytes;
    char buffer[65536];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got == 0) return bytes;
      if (got < 0) {
        if (errno == EINTR) continue;
        return {};
      }
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
  } catch (...) {
    return {};
  }
}

std::string_view signal_name(int signal) {
  switch (signal) {
    case SIGHUP:
      return "SIGHUP";
    case SIGINT:
      return "SIGINT";
    case SIGQUIT:
      return "SIGQUIT";
    case SIGILL:
      return "SIGILL";
    case SIGTRAP:
      return "SIGTRAP";
    case SIGABRT:
      return "SIGABRT";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGKILL:
      return "SIGKILL";
    case SIGUSR1:
      return "SIGUSR1";
    case SIGSEGV:
      return "SIGSEGV";
    case SIGUSR2:
      return "SIGUSR2";
    case SIGPIPE:
      return "SIGPIPE";
    case SIGALRM:
      return "SIGALRM";
    case SIGTERM:
      return "SIGTERM";
    case SIGCHLD:
      return "SIGCHLD";
    case SIGCONT:
      return "SIGCONT";
    case SIGSTOP:
      return "SIGSTOP";
    case SIGTSTP:
      return "SIGTSTP";
    case SIGTTIN:
      return "SIGTTIN";
    case SIGTTOU:
      return "SIGTTOU";
    case SIGURG:
      return "SIGURG";
    case SIGXCPU:
      return "SIGXCPU";
    case SIGXFSZ:
      return "SIGXFSZ";
    case SIGVTALRM:
      return "SIGVTALRM";
    case SIGPROF:
      return "SIGPROF";
    case SIGWINCH:
      return "SIGWINCH";
    case SIGSYS:
      return "SIGSYS";
    default:
      return {};
  }
}

std::vector<char*> null_terminated(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The file actions of one start, released on every path.
class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Starts the child with the standard streams the caller's actions set up; the
// attributes live only for the call.
std::expected<pid_t, std::string> spawn(const ProcessRequest& request, FileActions& actions) {
  std::vector<std::string> argv_texts;
  argv_texts.push_back(request.argv0.value_or(request.program.string()));
  argv_texts.insert(argv_texts.end(), request.arguments.begin(), request.arguments.end());
  std::vector<std::string> env_texts = request.environment;
  std::vector<char*> argv = null_terminated(argv_texts);
  std::vector<char*> envp = null_terminated(env_texts);

  // The child changes directory itself: a chdir here would move every thread.
  if (!request.working_directory.empty()) {
#if defined(__GLIBC__) || defined(__APPLE__)
    if (const int error =
            posix_spawn_file_actions_addchdir_np(actions.get(), request.working_directory.c_str());
        error != 0) {
      return std::unexpected(
          fmt::format("cannot start {}: {}", request.program.string(), describe_os_error(error)));
    }
#else
    return std::unexpected(fmt::format("cannot start {} in {}: not supported on this platform",
                                       request.program.string(),
                                       request.working_directory.string()));
#endif
  }

  // The child starts with no blocked signals and the default SIGPIPE action,
  // whatever the spawning thread has.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_CLOEXEC_DEFAULT
  // Only the descriptors the file actions name reach the child.
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  posix_spawnattr_setflags(&attributes, flags);

  pid_t pid = -1;
  const int started = ::posix_spawn(&pid, request.program.c_str(), actions.get(), &attributes,
                                    argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  if (started != 0) {
    return std::unexpected(
        fmt::format("cannot start {}: {}", request.program.string(), describe_os_error(started)));
  }
  return pid;
}

}  // namespace

ExitStatus ExitStatus::from_wait_status(int wait_status) {
  if (WIFEXITED(wait_status)) return ExitStatus(Ending::exited, WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) {
#ifdef WCOREDUMP
    const bool core_dumped = WCOREDUMP(wait_status);
#else
    const bool core_dumped = false;
#endif
    return ExitStatus(Ending::signaled, WTERMSIG(wait_status), core_dumped);
  }
  return ExitStatus(Ending::other, wait_status);
}

std::string ExitStatus::describe() const {
  if (auto exit_code = code()) return fmt::format("exit status: {}", *exit_code);
  if (auto number = signal()) {
    std::string text = fmt::format("signal: {}", *number);
    if (auto name = signal_name(*number); !name.empty()) text += fmt::format(" ({})", name);
    if (core_dumped_) text += " (core dumped)";
    return text;
  }
  return fmt::format("unix wait status: {}", value_);
}

std::string describe_os_error(int error) {
  return fmt::format("{} (os error {})", std::generic_category().message(error), error);
}

std::vector<std::string> current_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

std::expected<std::filesystem::path, std::string> current_executable() {
#if defined(__linux__)
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(fmt::format("cannot read /proc/self/exe: {}", error.message()));
  return path;
#elif defined(__APPLE__)
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) {
    return std::unexpected(std::string("cannot find the running executable"));
  }
  std::error_code error;
  auto path = std::filesystem::weakly_canonical(buffer.c_str(), error);
  if (error) return std::filesystem::path(buffer.c_str());
  return path;
#else
  return std::unexpected(std::string("cannot find the running executable on this platform"));
#endif
}

const std::string_view EXECUTABLE_SUFFIX = "";

bool same_variable_name(std::string_view left, std::string_view right) {
  return left == right;
}

namespace detail {

struct Child::State {
  std::string program;
  pid_t pid = -1;
  Fd input;
  Fd output;
  Fd error_output;
};

Child::Child(std::unique_ptr<State> state) : state_(std::move(state)) {}
Child::Child(Child&& other) noexcept = default;
Child::~Child() = default;

std::expected<Child, std::string> Child::start(const ProcessRequest& request) {
  auto input = make_pipe();
  if (!input) return std::unexpected(input.error());
  auto output = make_pipe();
  if (!output) return std::unexpected(output.error());
  auto error_output = make_pipe();
  if (!error_output) return std::unexpected(error_output.error());

  FileActions actions;
  posix_spawn_file_actions_adddup2(actions.get(), input->read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(actions.get(), output->write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(actions.get(), error_output->write.get(), STDERR_FILENO);
  auto pid = spawn(request, actions);
  if (!pid) return std::unexpected(pid.error());

  // Our copies of the child's ends go when the pipes are dropped here, or the
  // readers would never see the end of the streams and the child never the
  // end of its input.
  auto state = std::make_unique<State>();
  state->program = request.program.string();
  state->pid = *pid;
  state->input = std::move(input->write);
  state->output = std::move(output->read);
  state->error_output = std::move(error_output->read);
  return Child(std::move(state));
}

void Child::write_input(std::string_view bytes) noexcept {
  write_all(state_->input.get(), bytes);
  state_->input.reset();
}

void Child::close_input() noexcept {
  state_->input.reset();
}

std::string Child::read_output() noexcept {
  return read_all(state_->output.get());
}

std::string Child::read_error() noexcept {
  return read_all(state_->error_output.get());
}

void Child::kill() noexcept {
  ::kill(state_->pid, SIGKILL);
}

std::expected<ExitStatus, std::string> Child::wait() {
  int wait_status = 0;
  pid_t waited = -1;
  do {
    waited = ::waitpid(state_->pid, &wait_status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) {
    return std::unexpected(
        fmt::format("cannot wait for {}: {}", state_->program, describe_os_error(errno)));
  }
  return ExitStatus::from_wait_status(wait_status);
}

int Child::pid() const {
  return state_->pid;
}

}  // namespace detail

std::expected<int, std::string> start_detached(const ProcessRequest& request) {
  if (request.input) {
    return std::unexpected(
        fmt::format("cannot start {}: a detached child gets no input", request.program.string()));
  }
  FileActions actions;
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  return spawn(request, actions);
}

}  // namespace suite
