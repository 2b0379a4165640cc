/*
 * Starts a batch of child processes, moves their input and output through non-blocking pipes in a
 * single poll loop, and reaps them once no stream is open. Jobs, children and outcomes share one
 * index. A descriptor set to -1 counts as closed, and that alone drives the loop: feed and drain
 * close streams as they finish, and the loop ends when none is left. Failures to create a pipe,
 * start a child or poll are thrown as std::runtime_error, while a child's own failure is reported
 * in its Outcome.
 */
#include "tests/reliability/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

namespace vesk_rel {
namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
  int read_end = -1;
  int write_end = -1;
};

// Close-on-exec from the start where pipe2 exists; elsewhere the spawn's
// POSIX_SPAWN_CLOEXEC_DEFAULT keeps every child to the ends it is given.
Pipe make_pipe() {
  int fds[2];
#if defined(__linux__)
  // Setting the flag in the same call leaves no moment at which a child started by another thread
  // could inherit these ends.
  const int made = ::pipe2(fds, O_CLOEXEC);
#else
  const int made = ::pipe(fds);
  if (made == 0) {
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  }
#endif
  if (made != 0) {
    throw std::runtime_error(fmt::format("pipe: {}", std::generic_category().message(errno)));
  }
  return {fds[0], fds[1]};
}

// Resetting the caller's variable makes a second call harmless; otherwise it could close an
// unrelated file that had since been given the same number.
void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

struct Child {
  pid_t pid = -1;
  int in = -1;  // parent ends
  int out = -1;
  int err = -1;
  // Offset into the job's input, so that feed can resume after a partial write.
  std::size_t written = 0;
  Clock::time_point ended{};
  bool ended_set = false;
};

pid_t spawn(const Job& job, int child_in, int child_out, int child_err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 onto 0..2 clears close-on-exec on the copies only.
  posix_spawn_file_actions_adddup2(&actions, child_in, 0);
  posix_spawn_file_actions_adddup2(&actions, child_out, 1);
  posix_spawn_file_actions_adddup2(&actions, child_err, 2);
  if (!job.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, job.cwd.c_str());

  // The test process ignores SIGPIPE; the child starts with the defaults.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_CLOEXEC_DEFAULT
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  posix_spawnattr_setflags(&attr, flags);

  // The pointers borrow from the job's strings, which outlive the call. Both arrays must end in a
  // null pointer.
  std::vector<char*> argv;
  for (const auto& a : job.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : job.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so the message is built from rc and not from
  // errno.
  if (rc != 0) {
    throw std::runtime_error(
        fmt::format("posix_spawn {}: {}", job.argv[0], std::generic_category().message(rc)));
  }
  return pid;
}

// Appends what is available; closes the descriptor at end of stream.
void drain(int& fd, std::string& into) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    // Reached on end of stream (n is 0) and on a read error other than the two above.
    close_fd(fd);
    return;
  }
}

// Writes until the input is used up or the pipe is full. If a pipe takes 65536 of 100000 bytes,
// written stays at 65536 and a later call sends the other 34464. Closing the descriptor gives the
// child end-of-file, at once when the input is empty.
void feed(Child& c, const std::string& input) {
  while (c.written < input.size()) {
    const ssize_t n = ::write(c.in, input.data() + c.written, input.size() - c.written);
    if (n > 0) {
      c.written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    break;  // EPIPE: the child stopped reading, which is its right
  }
  close_fd(c.in);
}

}  // namespace

std::string Outcome::describe() const {
  std::string s = exited ? fmt::format("exited with code {}", code)
                         : fmt::format("killed by signal {}", signal);
  if (timed_out) s += " (timed out)";
  return s;
}

std::vector<Outcome> run_together(const std::vector<Job>& jobs, std::chrono::milliseconds limit) {
  std::vector<Child> children(jobs.size());
  std::vector<Outcome> outcomes(jobs.size());

  for (std::size_t i = 0; i < jobs.size(); ++i) {
    Pipe in = make_pipe(), out = make_pipe(), err = make_pipe();
    children[i].pid = spawn(jobs[i], in.read_end, out.write_end, err.write_end);
    // The parent must give up the child's ends: while it held a write end itself, drain would
    // never see end of stream.
    close_fd(in.read_end);
    close_fd(out.write_end);
    close_fd(err.write_end);
    children[i].in = in.write_end;
    children[i].out = out.read_end;
    children[i].err = err.read_end;
    // feed and drain loop until EAGAIN, so a blocking descriptor would hold up the whole batch on
    // one child.
    for (int fd : {children[i].in, children[i].out, children[i].err}) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
  }

  const auto start = Clock::now();
  const auto deadline = start + limit;
  for (std::size_t i = 0; i < jobs.size(); ++i) feed(children[i], jobs[i].input);

  for (;;) {
    std::vector<pollfd> fds;
    // Parallel to fds: entry k tells which child and which descriptor field poll result k belongs
    // to. The pointers stay valid because children is never resized.
    std::vector<std::pair<std::size_t, int*>> owners;
    auto next_wake = deadline;
    for (std::size_t i = 0; i < children.size(); ++i) {
      Child& c = children[i];
      if (c.in >= 0) {
        fds.push_back({c.in, POLLOUT, 0});
        owners.emplace_back(i, &c.in);
      }
      for (int* fd : {&c.out, &c.err}) {
        if (*fd < 0) continue;
        fds.push_back({*fd, POLLIN, 0});
        owners.emplace_back(i, fd);
      }
      // The end is taken when both output streams have closed, whether or not the input is still
      // open.
      if (c.out < 0 && c.err < 0 && !c.ended_set) {
        c.ended = Clock::now();
        c.ended_set = true;
      }
      if (jobs[i].kill_after && !outcomes[i].killed) {
        const auto at = start + *jobs[i].kill_after;
        // The child has not been reaped yet, so its pid cannot have passed to another process even
        // if it has already ended.
        if (Clock::now() >= at) {
          ::kill(c.pid, SIGKILL);
          outcomes[i].killed = true;
        } else if (at < next_wake) {
          next_wake = at;
        }
      }
    }
    if (fds.empty()) break;

    const auto now = Clock::now();
    if (now >= deadline) {
      for (std::size_t i = 0; i < children.size(); ++i) {
        Child& c = children[i];
        if (c.out >= 0 || c.err >= 0 || c.in >= 0) {
          ::kill(c.pid, SIGKILL);
          outcomes[i].timed_out = true;
          close_fd(c.in);
          close_fd(c.out);
          close_fd(c.err);
        }
      }
      // The next pass finds these streams closed, records the end time and leaves the loop.
      continue;
    }
    // Rounded up: a wait of 0 ms before the wake-up would spin.
    const auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(next_wake - now).count();
    // With 2.3 ms to the nearest wake-up, the wait is 3 ms.
    const int n = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), static_cast<int>(wait_ms));
    if (n < 0 && errno != EINTR)
      throw std::runtime_error(fmt::format("poll: {}", std::generic_category().message(errno)));
    for (std::size_t k = 0; k < fds.size() && n > 0; ++k) {
      // Hang-ups and errors are reported without being asked for; the read or write that follows
      // then finds the cause and closes the descriptor.
      if (fds[k].revents == 0) continue;
      auto [i, fd] = owners[k];
      Child& c = children[i];
      if (fd == &c.in) {
        feed(c, jobs[i].input);
      } else {
        drain(*fd, fd == &c.out ? outcomes[i].out : outcomes[i].err);
      }
    }
  }

  for (std::size_t i = 0; i < children.size(); ++i) {
    int status = 0;
    while (::waitpid(children[i].pid, &status, 0) < 0 && errno == EINTR) {
    }
    Outcome& o = outcomes[i];
    o.exited = WIFEXITED(status);
    o.code = o.exited ? WEXITSTATUS(status) : -1;
    o.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    // A child that ended on its own before our kill is not counted as killed.
    if (o.killed && o.exited) o.killed = false;
    const auto end = children[i].ended_set ? children[i].ended : Clock::now();
    o.elapsed = std::chrono::duration_cast<std::chrono::microseconds>(end - start);
  }
  return outcomes;
}

}  // namespace vesk_rel
