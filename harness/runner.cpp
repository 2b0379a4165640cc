// The run itself: round after round (--repeat), a pool of worker threads
// takes the selected cases in the round's order (table order, or --shuffle's);
// the calling thread watches for slow cases until the pool is done.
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
#include "harness/json.h"
#include "harness/junit.h"
#include "harness/options.h"
#include "harness/report.h"
#include "harness/selection.h"
#include "harness/shuffle.h"
#include "harness/system.h"
#include "harness/timing.h"
#include "harness/whole_number.h"

namespace harness {

namespace {

using Clock = std::chrono::steady_clock;
using detail::Outcome;

constexpr int kFailureStatus = 101;

struct Result {
  Outcome outcome = Outcome::passed;
  bool timed_out = false;  // failed only for passing the critical limit
  bool slow = false;       // passed the warn limit
  std::string output;      // captured text, a failure's panic lines included
  std::string message;     // a failure's message
  Clock::duration time{};
};

// One finished run of a selected case.
struct Run {
  std::size_t index;  // into the selection
  std::size_t round;
  Result result;
};

// The case a worker is running, as the slow-case watcher sees it.
struct Slot {
  bool active = false;
  bool warned = false;
  std::string_view name;
  Clock::time_point clock;
  bool clock_running = true;  // stopped while the case waits to start
};

std::string_view log_word(const Run& run, std::string_view ignore_message, std::string& scratch) {
  switch (run.result.outcome) {
    case Outcome::passed:
      return "ok";
    case Outcome::failed:
      return run.result.timed_out ? "failed (time limit exceeded)" : "failed";
    case Outcome::ignored:
      if (ignore_message.empty()) return "ignored";
      scratch = fmt::format("ignored: {}", ignore_message);
      return scratch;
  }
  return "failed";
}

class Runner {
 public:
  Runner(const detail::Options& options, const detail::Selection& selection, detail::Sinks& sinks,
         detail::Report& report, Clock::duration slow_after, const detail::TimeLimits& limits,
         detail::AppendFile* log)
      : options_(options),
        cases_(selection.cases),
        sinks_(sinks),
        report_(report),
        slow_after_(slow_after),
        limits_(limits),
        log_(log) {}

  // Runs one round, the cases in `order`, on `workers` threads; returns when
  // all have finished.
  void run_round(std::size_t round, std::vector<std::size_t> order, std::size_t workers) {
    round_ = round;
    order_ = std::move(order);
    next_ = 0;
    finished_workers_ = 0;
    slots_.assign(workers, Slot{});
    std::vector<std::thread> pool;
    pool.reserve(slots_.size());
    for (Slot& slot : slots_) pool.emplace_back([this, &slot] { work(slot); });
    watch();
    for (std::thread& worker : pool) worker.join();
  }

  bool stopped() const { return stopped_; }
  const std::vector<Run>& runs() const { return runs_; }  // in completion order
  const std::optional<std::string>& log_error() const { return log_error_; }

 private:
  void work(Slot& slot) {
    for (;;) {
      std::size_t index = 0;
      {
        const std::lock_guard lock(sinks_.mutex);
        if (stopped_ || next_ >= order_.size()) break;
        index = order_[next_++];
        report_.case_start(cases_[index].source->name);
        slot = Slot{!cases_[index].ignored, false, cases_[index].source->name, Clock::now(), true};
      }
      changed_.notify_all();

      const detail::Selected& selected = cases_[index];
      Result result = selected.ignored ? Result{Outcome::ignored, false, false, {}, {}, {}}
                                       : execute(*selected.source, slot);
      {
        const std::lock_guard lock(sinks_.mutex);
        slot.active = false;
        finish(Run{index, round_, std::move(result)});
      }
    }
    {
      const std::lock_guard lock(sinks_.mutex);
      ++finished_workers_;
    }
    changed_.notify_all();
  }

  // Under the mutex: the time limits' verdict, the report, the log.
  void finish(Run run) {
    const Case& c = *cases_[run.index].source;
    Result& result = run.result;
    const bool ran = result.outcome != Outcome::ignored;
    if (options_.ensure_time && ran) {
      const detail::TimeLimit& limit = limits_.of(c.kind);
      if (result.outcome == Outcome::passed && result.time > limit.critical) {
        result.outcome = Outcome::failed;
        result.timed_out = true;
        result.message = "time limit exceeded";
      } else if (result.time > limit.warn) {
        result.slow = true;
      }
    }
    std::optional<std::chrono::nanoseconds> time;
    if (options_.report_time && ran) {
      time = std::chrono::duration_cast<std::chrono::nanoseconds>(result.time);
    }
    report_.case_result(detail::CaseEnd{c.name, result.outcome, result.timed_out, result.slow, time,
                                        result.output, c.ignore_message});
    if (log_ != nullptr && !log_error_) {
      std::string scratch;
      std::string line = fmt::format("{} {}", log_word(run, c.ignore_message, scratch), c.name);
      if (time) line += fmt::format(" <{}>", detail::seconds_text(*time));
      line += '\n';
      if (auto appended = log_->append(line); !appended) log_error_ = appended.error();
    }
    if (result.outcome == Outcome::failed && options_.fail_fast) stopped_ = true;
    runs_.push_back(std::move(run));
  }

  Result execute(const Case& c, Slot& slot) {
    // The case's time, as the slow-case clock's: a wait for a shared
    // resource does not count, so a case queued behind others is not slow.
    Clock::time_point start = Clock::now();
    std::optional<Clock::time_point> stopped_at;
    detail::CaseContext context;
    context.direct = options_.nocapture ? &sinks_ : nullptr;
    context.set_clock = [this, &slot, &start, &stopped_at](bool running) {
      // Called on this case's own thread.
      if (running) {
        start = Clock::now();
        stopped_at.reset();
      } else {
        stopped_at = Clock::now();
      }
      {
        const std::lock_guard lock(sinks_.mutex);
        slot.clock = Clock::now();
        slot.clock_running = running;
      }
      // The watcher may be waiting without a deadline, or for an older one.
      changed_.notify_all();
    };

    Result result;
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
    result.time = stopped_at.value_or(Clock::now()) - start;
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
          report_.slow(slot.name);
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
  detail::Report& report_;
  Clock::duration slow_after_;
  const detail::TimeLimits& limits_;
  detail::AppendFile* log_;

  // Guarded by sinks_.mutex.
  std::condition_variable changed_;
  std::vector<Slot> slots_;
  std::size_t round_ = 0;
  std::vector<std::size_t> order_;
  std::size_t next_ = 0;
  bool stopped_ = false;
  std::size_t finished_workers_ = 0;
  std::vector<Run> runs_;
  std::optional<std::string> log_error_;
};

std::size_t thread_count(const detail::Options& options, const RunSettings& settings) {
  if (options.test_threads) return *options.test_threads;
  if (settings.default_threads != 0) return settings.default_threads;
  return std::max(1U, std::thread::hardware_concurrency());
}

void list(std::ostream& out, const detail::Options& options, const detail::Selection& selection) {
  if (options.format == detail::Format::json) {
    detail::write_json_listing(out, selection);
    return;
  }
  for (const detail::Selected& s : selection.cases) out << s.source->name << ": test\n";
  if (options.format != detail::Format::terse) {
    const std::size_t count = selection.cases.size();
    if (count != 0) out << '\n';
    out << count << (count == 1 ? " test" : " tests") << ", 0 benchmarks\n";
  }
  out.flush();
}

// --shuffle without a seed takes the clock's; the running line prints it for a replay.
std::uint64_t clock_seed() {
  return static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
}

detail::Summary summarize(const detail::Options& options, const detail::Selection& selection,
                          const std::vector<Run>& runs, Clock::duration time) {
  detail::Summary summary;
  summary.show_output = options.show_output;
  summary.time = std::chrono::duration_cast<std::chrono::nanoseconds>(time);
  summary.rounds = options.repeat;
  summary.counts.resize(selection.cases.size());
  for (std::size_t i = 0; i < selection.cases.size(); ++i) {
    summary.counts[i].name = selection.cases[i].source->name;
  }
  for (const Run& run : runs) {
    const Result& r = run.result;
    const std::string_view name = selection.cases[run.index].source->name;
    detail::RunCount& count = summary.counts[run.index];
    switch (r.outcome) {
      case Outcome::passed:
        ++summary.passed;
        ++count.passed;
        if (options.show_output) summary.successes.push_back({name, r.output});
        break;
      case Outcome::failed:
        ++summary.failed;
        ++count.failed;
        (r.timed_out ? summary.timed_failures : summary.failures).push_back({name, r.output});
        break;
      case Outcome::ignored:
        ++summary.ignored;
        ++count.ignored;
        break;
    }
    if (r.slow) {
      summary.slow.push_back({name, std::chrono::duration_cast<std::chrono::nanoseconds>(r.time)});
    }
  }
  // Cases that --fail-fast never started count as filtered out, and the JUnit
  // report leaves them out as it does filtered cases.
  summary.filtered_out =
      selection.filtered_out +
      static_cast<std::size_t>(std::count_if(
          summary.counts.begin(), summary.counts.end(),
          [](const detail::RunCount& c) { return c.passed + c.failed + c.ignored == 0; }));
  return summary;
}

// The JUnit report: each round's runs in table order.
detail::JunitSuite junit_suite(std::string name, const detail::Selection& selection,
                               std::vector<const Run*> runs, Clock::duration time) {
  std::sort(runs.begin(), runs.end(), [](const Run* a, const Run* b) {
    return std::pair(a->round, a->index) < std::pair(b->round, b->index);
  });
  detail::JunitSuite suite{std::move(name), std::chrono::duration<double>(time).count(), {}};
  for (const Run* run : runs) {
    const Result& r = run->result;
    suite.cases.push_back({selection.cases[run->index].source->name, r.outcome,
                           std::chrono::duration<double>(r.time).count(), r.message, r.output,
                           r.timed_out});
  }
  return suite;
}

int run_selected(int argc, const char* const* argv, const detail::Options& options,
                 const detail::Selection& selection, const RunSettings& settings, std::ostream& out,
                 std::ostream& err) {
  detail::TimeLimits limits{detail::kUnitLimit, detail::kIntegrationLimit};
  if (options.ensure_time) {
    auto parsed = detail::time_limits(settings.time_unit, settings.time_integration);
    if (!parsed) {
      err << "error: " << parsed.error() << '\n';
      return kFailureStatus;
    }
    limits = *parsed;
  }
  const std::size_t threads = thread_count(options, settings);
  const bool color =
      options.color == detail::Color::always ||
      (options.color == detail::Color::automatic && settings.out_is_terminal && !options.nocapture);
  detail::Sinks sinks{out, err, {}};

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
  std::optional<detail::AppendFile> log;
  if (options.logfile) {
    auto created = detail::AppendFile::create(*options.logfile);
    if (!created) {
      err << "error: " << created.error() << '\n';
      return kFailureStatus;
    }
    log = std::move(*created);
  }

  std::optional<std::uint64_t> seed;
  if (options.shuffle) seed = options.shuffle_seed.value_or(clock_seed());
  detail::SplitMix64 random(seed.value_or(0));

  const std::unique_ptr<detail::Report> report = detail::make_report(
      out, err, detail::ReportSettings{options.format, color, threads == 1, options.show_output});
  report->run_start(selection.cases.size() * options.repeat, seed);
  const Clock::time_point start = Clock::now();
  Runner runner(options, selection, sinks, *report, settings.slow_after, limits,
                log ? &*log : nullptr);
  const std::size_t workers = std::min(threads, selection.cases.size());
  for (std::size_t round = 0; round < options.repeat && !runner.stopped(); ++round) {
    std::vector<std::size_t> order(selection.cases.size());
    if (seed) {
      order = detail::shuffled_order(selection.cases.size(), random);
    } else {
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    }
    runner.run_round(round, std::move(order), workers);
  }
  const Clock::duration time = Clock::now() - start;

  const detail::Summary summary = summarize(options, selection, runner.runs(), time);
  report->run_finish(summary);

  int status = summary.failed == 0 ? 0 : kFailureStatus;
  if (runner.log_error()) {
    err << "error: " << *runner.log_error() << '\n';
    status = kFailureStatus;
  }
  if (options.junit || options.format == detail::Format::junit) {
    std::vector<const Run*> runs;
    for (const Run& run : runner.runs()) runs.push_back(&run);
    const std::string xml = detail::junit_xml(junit_suite(suite_name, selection, runs, time));
    if (options.format == detail::Format::junit) {
      out << xml;
      out.flush();
    }
    if (options.junit) {
      if (auto written = detail::write_file_atomically(*options.junit, xml); !written) {
        err << "error: " << written.error() << '\n';
        status = kFailureStatus;
      }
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
    const auto threads = detail::whole_number<std::size_t>(value);
    if (!threads || *threads == 0) {
      std::cerr << fmt::format("error: RUST_TEST_THREADS is `{}`, should be a positive integer.\n",
                               value);
      return kFailureStatus;
    }
    settings.default_threads = *threads;
  }
  // --ensure-time's limits, read (and checked) only when it is given.
  for (auto [name, value] : {std::pair{"VESK_TEST_TIME_UNIT", &settings.time_unit},
                             std::pair{"VESK_TEST_TIME_INTEGRATION", &settings.time_integration}}) {
    if (const char* text = std::getenv(name); text != nullptr) *value = text;
  }
  const std::vector<std::string> arguments = detail::command_line_arguments(argc, argv);
  std::vector<const char*> words;
  words.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) words.push_back(argument.c_str());
  words.push_back(nullptr);
  return run(static_cast<int>(arguments.size()), words.data(), cases, settings);
}

}  // namespace harness
