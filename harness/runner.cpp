// The run itself: a pool of worker threads takes the selected cases in table
// order; the calling thread watches for slow cases until the pool is done.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "harness/capture.h"
#include "harness/harness.h"
#include "harness/junit.h"
#include "harness/options.h"
#include "harness/report.h"
#include "harness/selection.h"
#include "harness/system.h"

namespace harness {

namespace {

using Clock = std::chrono::steady_clock;
using detail::Outcome;

constexpr int kFailureStatus = 101;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Result {
  bool ran = false;  // false for a case --fail-fast never started
  Outcome outcome = Outcome::passed;
  std::string output;   // captured text, a failure's panic lines included
  std::string message;  // a failure's message
  double seconds = 0;
};

// The case a worker is running, as the slow-case watcher sees it.
struct Slot {
  bool active = false;
  bool warned = false;
  std::string_view name;
  Clock::time_point clock;
  bool clock_running = true;  // stopped while the case waits to start
};

class Runner {
 public:
  Runner(const detail::Options& options, const detail::Selection& selection, detail::Sinks& sinks,
         detail::Console& console, Clock::duration slow_after)
      : options_(options),
        cases_(selection.cases),
        sinks_(sinks),
        console_(console),
        slow_after_(slow_after),
        results_(cases_.size()) {}

  // Runs every case on `workers` threads; returns when all have finished.
  void run(std::size_t workers) {
    slots_.resize(workers);
    std::vector<std::thread> pool;
    pool.reserve(slots_.size());
    for (Slot& slot : slots_) pool.emplace_back([this, &slot] { work(slot); });
    watch();
    for (std::thread& worker : pool) worker.join();
  }

  const std::vector<Result>& results() const { return results_; }
  const std::vector<std::size_t>& completion_order() const { return completion_order_; }

 private:
  void work(Slot& slot) {
    for (;;) {
      std::size_t index = 0;
      {
        const std::lock_guard lock(sinks_.mutex);
        if (stopped_ || next_ >= cases_.size()) break;
        index = next_++;
        console_.case_start(cases_[index].source->name);
        slot = Slot{!cases_[index].ignored, false, cases_[index].source->name, Clock::now(), true};
      }
      changed_.notify_all();

      Result result = cases_[index].ignored ? Result{true, Outcome::ignored, {}, {}, 0}
                                            : execute(*cases_[index].source, slot);
      {
        const std::lock_guard lock(sinks_.mutex);
        slot.active = false;
        console_.case_result(cases_[index].source->name, result.outcome);
        if (result.outcome == Outcome::failed && options_.fail_fast) stopped_ = true;
        results_[index] = std::move(result);
        completion_order_.push_back(index);
      }
    }
    {
      const std::lock_guard lock(sinks_.mutex);
      ++finished_workers_;
    }
    changed_.notify_all();
  }

  Result execute(const Case& c, Slot& slot) {
    const Clock::time_point start = Clock::now();
    detail::CaseContext context;
    context.direct = options_.nocapture ? &sinks_ : nullptr;
    context.set_clock = [this, &slot](bool running) {
      {
        const std::lock_guard lock(sinks_.mutex);
        slot.clock = Clock::now();
        slot.clock_running = running;
      }
      // The watcher may be waiting without a deadline, or for an older one.
      changed_.notify_all();
    };

    Result result{true, Outcome::passed, {}, {}, 0};
    bool failed = true;
    std::optional<std::string> where;
    {
      const detail::CaseScope scope(context);
      try {
        c.function();
        failed = false;
      } catch (const CheckFailure& failure) {
        result.message = failure.message;
        where = fmt::format("{}:{}:{}", failure.where.file_name(), failure.where.line(),
                            failure.where.column());
      } catch (const std::exception& error) {
        result.message = error.what();
      } catch (...) {
        result.message = "unknown exception";
      }
    }
    if (failed) {
      result.outcome = Outcome::failed;
      if (!where) {
        where = fmt::format("{}:{}:{}", c.location.file, c.location.line, c.location.column);
      }
      const std::string panic =
          fmt::format("thread '{}' panicked at {}:\n{}\n", c.name, *where, result.message);
      if (options_.nocapture) {
        sinks_.write(sinks_.err, panic);
      } else {
        context.captured += panic;
      }
    }
    result.output = std::move(context.captured);
    result.seconds = seconds_since(start);
    return result;
  }

  // Prints the slow-case line once per case when its clock passes the
  // threshold; no case is ever stopped.
  void watch() {
    std::unique_lock lock(sinks_.mutex);
    while (finished_workers_ < slots_.size()) {
      const Clock::time_point now = Clock::now();
      std::optional<Clock::time_point> next_due;
      for (Slot& slot : slots_) {
        if (!slot.active || slot.warned || !slot.clock_running) continue;
        const Clock::time_point due = slot.clock + slow_after_;
        if (due <= now) {
          console_.slow(slot.name);
          slot.warned = true;
        } else if (!next_due || due < *next_due) {
          next_due = due;
        }
      }
      if (next_due) {
        changed_.wait_until(lock, *next_due);
      } else {
        changed_.wait(lock);
      }
    }
  }

  const detail::Options& options_;
  const std::vector<detail::Selected>& cases_;
  detail::Sinks& sinks_;
  detail::Console& console_;
  Clock::duration slow_after_;

  // Guarded by sinks_.mutex.
  std::condition_variable changed_;
  std::vector<Slot> slots_;
  std::size_t next_ = 0;
  bool stopped_ = false;
  std::size_t finished_workers_ = 0;
  std::vector<Result> results_;
  std::vector<std::size_t> completion_order_;
};

std::size_t thread_count(const detail::Options& options, const RunSettings& settings) {
  if (options.test_threads) return *options.test_threads;
  if (settings.default_threads != 0) return settings.default_threads;
  return std::max(1U, std::thread::hardware_concurrency());
}

void list(std::ostream& out, const detail::Options& options, const detail::Selection& selection) {
  for (const detail::Selected& s : selection.cases) out << s.source->name << ": test\n";
  if (options.format == detail::Format::pretty) {
    const std::size_t count = selection.cases.size();
    if (count != 0) out << '\n';
    out << count << (count == 1 ? " test" : " tests") << ", 0 benchmarks\n";
  }
  out.flush();
}

int run_selected(int argc, const char* const* argv, const detail::Options& options,
                 const detail::Selection& selection, const RunSettings& settings, std::ostream& out,
                 std::ostream& err) {
  const std::size_t threads = thread_count(options, settings);
  const bool color =
      options.color == detail::Color::always ||
      (options.color == detail::Color::automatic && settings.out_is_terminal && !options.nocapture);
  detail::Sinks sinks{out, err, {}};
  detail::Console console(out, options.format, color, threads == 1);

  // A report that cannot be written would only come to light after the whole
  // run: write the report of no cases first, and end before anything runs.
  const std::string suite_name = detail::program_name(argc, argv);
  if (options.junit) {
    if (auto written = detail::write_file_atomically(
            *options.junit, detail::junit_xml(detail::JunitSuite{suite_name, 0, {}}));
        !written) {
      err << "error: " << written.error() << '\n';
      return kFailureStatus;
    }
  }

  console.run_start(selection.cases.size());
  const Clock::time_point start = Clock::now();
  Runner runner(options, selection, sinks, console, settings.slow_after);
  runner.run(std::min(threads, selection.cases.size()));
  const double seconds = seconds_since(start);

  const std::vector<Result>& results = runner.results();
  detail::Summary summary;
  // Cases that --fail-fast never started count as filtered out, and the JUnit
  // report leaves them out as it does filtered cases.
  summary.filtered_out = selection.filtered_out + static_cast<std::size_t>(std::count_if(
                                                      results.begin(), results.end(),
                                                      [](const Result& r) { return !r.ran; }));
  summary.show_output = options.show_output;
  summary.seconds = seconds;
  for (std::size_t index : runner.completion_order()) {
    const Result& r = results[index];
    const std::string_view name = selection.cases[index].source->name;
    switch (r.outcome) {
      case Outcome::passed:
        ++summary.passed;
        if (options.show_output) summary.successes.push_back({name, r.output});
        break;
      case Outcome::failed:
        ++summary.failed;
        summary.failures.push_back({name, r.output});
        break;
      case Outcome::ignored:
        ++summary.ignored;
        break;
    }
  }
  console.run_finish(summary);

  int status = summary.failed == 0 ? 0 : kFailureStatus;
  if (options.junit) {
    detail::JunitSuite suite{suite_name, seconds, {}};
    for (std::size_t i = 0; i < results.size(); ++i) {
      const Result& r = results[i];
      if (!r.ran) continue;
      suite.cases.push_back(
          {selection.cases[i].source->name, r.outcome, r.seconds, r.message, r.output});
    }
    if (auto written = detail::write_file_atomically(*options.junit, detail::junit_xml(suite));
        !written) {
      err << "error: " << written.error() << '\n';
      status = kFailureStatus;
    }
  }
  return status;
}

}  // namespace

int run(int argc, const char* const* argv, std::span<const Case> cases,
        const RunSettings& settings) {
  std::ostream& out = settings.out != nullptr ? *settings.out : std::cout;
  std::ostream& err = settings.err != nullptr ? *settings.err : std::cerr;
  try {
    if (auto valid = detail::validate_table(cases); !valid) {
      err << "error: " << valid.error() << '\n';
      return kFailureStatus;
    }
    const auto options = detail::parse_options(argc, argv);
    if (!options) {
      (options.error().status == 0 ? out : err) << options.error().text;
      return options.error().status;
    }
    const detail::Selection selection = detail::select_cases(*options, cases);
    if (options->list) {
      list(out, *options, selection);
      return 0;
    }
    return run_selected(argc, argv, *options, selection, settings, out, err);
  } catch (const std::exception& error) {
    // Only the harness's own resources (threads, memory) fail this way.
    err << "error: " << error.what() << '\n';
    return kFailureStatus;
  }
}

int run(int argc, const char* const* argv, std::span<const Case> cases) {
  RunSettings settings;
  settings.out_is_terminal = detail::prepare_stdout();
  // libtest's variable; scripts set it to pin the thread count.
  if (const char* value = std::getenv("RUST_TEST_THREADS"); value != nullptr) {
    char* end = nullptr;
    const unsigned long threads = std::strtoul(value, &end, 10);
    if (*value < '0' || *value > '9' || *end != '\0' || threads == 0) {
      std::cerr << fmt::format("error: RUST_TEST_THREADS is `{}`, should be a positive integer.\n",
                               value);
      return kFailureStatus;
    }
    settings.default_threads = threads;
  }
  const std::vector<std::string> arguments = detail::command_line_arguments(argc, argv);
  std::vector<const char*> words;
  words.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) words.push_back(argument.c_str());
  words.push_back(nullptr);
  return run(static_cast<int>(arguments.size()), words.data(), cases, settings);
}

}  // namespace harness
