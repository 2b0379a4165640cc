// vesk_pairtime: times two commands side by side, strictly alternating, and
// reports the median of the per-pair ratios.
//
// A machine shared with builds drifts by tens of percent within seconds, so a
// lone time, or two blocks of runs taken one after the other, says little.
// Each pair runs A and B back to back (their order swapped on every other pair)
// and yields one ratio A/B and one difference A-B; drift slower than a pair
// cancels out of both.
//
// Usage:
//   vesk_pairtime [--pairs N] [--warmup N] [--out FILE] SIDE SIDE
//   SIDE := (-A | -B) STEP... [--repeat N] --cmd ARGV... --end
//   STEP := --env K=V | --stdin FILE | --rm PATH | --write PATH TEXT
//         | --sql DB STATEMENT
// The steps other than --env and --stdin are the side's preparation: they run,
// in the order given, before every timed run of that side, followed by sync()
// so that a timed fsync never pays for the preparation's writes. --repeat runs
// the command N times within one timed sample (the suite's baseline is 17 bare
// starts). Every run must exit 0.
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <expected>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

extern char** environ;

namespace {

struct Step {
  enum Kind { kRemove, kWrite, kSql } kind;
  std::string path;
  std::string text;
};

struct Side {
  std::vector<std::string> env;  // overrides, K=V
  std::string stdin_path = "/dev/null";
  std::vector<Step> steps;
  std::vector<std::string> argv;
  int repeat = 1;
  std::vector<std::string> envp;  // the full block, built once
};

struct Sample {
  double ms;
  long maxrss_kib;
  double cpu_ms = 0;  // user and system time of the children
};

std::expected<void, std::string> prepare(const Side& side) {
  for (const Step& step : side.steps) {
    std::error_code ec;
    switch (step.kind) {
      case Step::kRemove:
        std::filesystem::remove_all(step.path, ec);
        if (ec) return std::unexpected(fmt::format("remove {}: {}", step.path, ec.message()));
        break;
      case Step::kWrite: {
        std::ofstream out(step.path, std::ios::binary | std::ios::trunc);
        out << step.text;
        if (!out.flush()) return std::unexpected(fmt::format("write {}", step.path));
        break;
      }
      case Step::kSql: {
        // Statement by statement: one that names a table the tool has not
        // created is skipped, so one preparation serves every schema.
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(step.path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        const char* sql = step.text.c_str();
        while (rc == SQLITE_OK && *sql) {
          sqlite3_stmt* stmt = nullptr;
          const char* tail = sql;
          rc = sqlite3_prepare_v2(db, sql, -1, &stmt, &tail);
          if (rc != SQLITE_OK && std::strncmp(sqlite3_errmsg(db), "no such table", 13) == 0) {
            rc = SQLITE_OK;
            sql += std::strcspn(sql, ";");
            if (*sql) ++sql;
            continue;
          }
          sql = tail;
          if (rc == SQLITE_OK && stmt) {
            const int step_rc = sqlite3_step(stmt);
            rc = step_rc == SQLITE_DONE || step_rc == SQLITE_ROW ? SQLITE_OK : step_rc;
          }
          sqlite3_finalize(stmt);
        }
        const std::string message = sqlite3_errmsg(db);
        sqlite3_close(db);
        if (rc != SQLITE_OK) return std::unexpected(fmt::format("sql {}: {}", step.path, message));
        break;
      }
    }
  }
  sync();
  return {};
}

std::expected<Sample, std::string> run_once(const Side& side) {
  std::vector<char*> argv;
  argv.reserve(side.argv.size() + 1);
  for (const auto& a : side.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(side.envp.size() + 1);
  for (const auto& e : side.envp) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, side.stdin_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  Sample sample{0, 0};
  timespec start{}, end{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (int i = 0; i < side.repeat; ++i) {
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    if (rc != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return std::unexpected(
          fmt::format("spawn {}: {}", side.argv[0], std::generic_category().message(rc)));
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return std::unexpected(fmt::format("{} did not exit 0 (status {:#x})", side.argv[0], status));
    }
    sample.maxrss_kib = std::max(sample.maxrss_kib, usage.ru_maxrss);
    for (const timeval& t : {usage.ru_utime, usage.ru_stime}) {
      sample.cpu_ms += static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    }
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  posix_spawn_file_actions_destroy(&actions);
  sample.ms = static_cast<double>(end.tv_sec - start.tv_sec) * 1e3 +
              static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e6;
  return sample;
}

std::expected<Sample, std::string> prepared_run(const Side& side) {
  if (auto ready = prepare(side); !ready) return std::unexpected(ready.error());
  return run_once(side);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string json_array(const std::vector<double>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) out += fmt::format("{}{:.6f}", i ? "," : "", v[i]);
  return out + "]";
}

void build_env(Side& side) {
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('=') + 1);
    const bool overridden = std::any_of(side.env.begin(), side.env.end(), [&](const auto& o) {
      return o.compare(0, key.size(), key) == 0;
    });
    if (!overridden) side.envp.push_back(entry);
  }
  for (const auto& o : side.env) side.envp.push_back(o);
}

std::expected<void, std::string> parse(int argc, char** argv, int& pairs, int& warmup,
                                       std::string& out, Side sides[2]) {
  Side* side = nullptr;
  auto need = [&](int& i, int n) -> std::expected<void, std::string> {
    if (i + n >= argc) return std::unexpected(fmt::format("{} needs {} argument(s)", argv[i], n));
    return {};
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-A" || a == "-B") {
      side = &sides[a == "-A" ? 0 : 1];
      continue;
    }
    if (a == "--pairs" || a == "--warmup" || a == "--out") {
      if (auto ok = need(i, 1); !ok) return ok;
      const std::string v = argv[++i];
      if (a == "--out")
        out = v;
      else
        (a == "--pairs" ? pairs : warmup) = std::atoi(v.c_str());
      continue;
    }
    if (!side) return std::unexpected(fmt::format("{} before -A or -B", a));
    if (a == "--env" || a == "--stdin" || a == "--rm" || a == "--repeat") {
      if (auto ok = need(i, 1); !ok) return ok;
      const std::string v = argv[++i];
      if (a == "--env") side->env.push_back(v);
      if (a == "--stdin") side->stdin_path = v;
      if (a == "--rm") side->steps.push_back({Step::kRemove, v, {}});
      if (a == "--repeat") side->repeat = std::max(1, std::atoi(v.c_str()));
    } else if (a == "--write" || a == "--sql") {
      if (auto ok = need(i, 2); !ok) return ok;
      side->steps.push_back({a == "--write" ? Step::kWrite : Step::kSql, argv[i + 1], argv[i + 2]});
      i += 2;
    } else if (a == "--cmd") {
      for (++i; i < argc && std::string(argv[i]) != "--end"; ++i) side->argv.push_back(argv[i]);
      if (i == argc) return std::unexpected("--cmd without --end");
    } else {
      return std::unexpected(fmt::format("unknown option {}", a));
    }
  }
  for (int s = 0; s < 2; ++s)
    if (sides[s].argv.empty()) return std::unexpected(fmt::format("side {} has no --cmd", "AB"[s]));
  return {};
}

int run(int argc, char** argv) {
  int pairs = 30, warmup = 3;
  std::string out;
  Side sides[2];
  if (auto parsed = parse(argc, argv, pairs, warmup, out, sides); !parsed) {
    std::fprintf(stderr, "vesk_pairtime: %s\n", parsed.error().c_str());
    return 2;
  }
  if (pairs < 1) {
    std::fprintf(stderr, "vesk_pairtime: --pairs must be at least 1\n");
    return 2;
  }
  for (Side& side : sides) build_env(side);

  // CPU time apart from the wall clock: a difference in the wall clock that
  // the CPU time does not show was spent waiting (on syncs, mostly).
  std::vector<double> a_ms, b_ms, ratio, diff, cpu_diff;
  long rss[2] = {0, 0};
  for (int p = -warmup; p < pairs; ++p) {
    Sample got[2];
    // Swap the order on every other pair so that neither side always runs
    // right after the other's preparation.
    for (int k = 0; k < 2; ++k) {
      const int s = (p & 1) ? 1 - k : k;
      auto sample = prepared_run(sides[s]);
      if (!sample) {
        std::fprintf(stderr, "vesk_pairtime: %s\n", sample.error().c_str());
        return 1;
      }
      got[s] = *sample;
    }
    if (p < 0) continue;
    a_ms.push_back(got[0].ms);
    b_ms.push_back(got[1].ms);
    ratio.push_back(got[0].ms / got[1].ms);
    diff.push_back(got[0].ms - got[1].ms);
    cpu_diff.push_back(got[0].cpu_ms - got[1].cpu_ms);
    rss[0] = std::max(rss[0], got[0].maxrss_kib);
    rss[1] = std::max(rss[1], got[1].maxrss_kib);
  }

  const std::string json = fmt::format(
      "{{\"pairs\":{},\"ratio_median\":{:.4f},\"ratio_min\":{:.4f},\"ratio_max\":{:.4f},"
      "\"a_median_ms\":{:.4f},\"b_median_ms\":{:.4f},\"diff_median_ms\":{:.4f},"
      "\"cpu_diff_median_ms\":{:.4f},"
      "\"a_maxrss_kib\":{},\"b_maxrss_kib\":{},\"a_ms\":{},\"b_ms\":{},\"ratio\":{},"
      "\"diff_ms\":{}}}\n",
      pairs, median(ratio), *std::min_element(ratio.begin(), ratio.end()),
      *std::max_element(ratio.begin(), ratio.end()), median(a_ms), median(b_ms), median(diff),
      median(cpu_diff), rss[0], rss[1], json_array(a_ms), json_array(b_ms), json_array(ratio),
      json_array(diff));
  if (out.empty()) {
    std::fputs(json.c_str(), stdout);
  } else {
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file << json;
    if (!file.flush()) {
      std::fprintf(stderr, "vesk_pairtime: cannot write %s\n", out.c_str());
      return 1;
    }
  }
  std::fprintf(stderr, "ratio median %.3f (min %.3f, max %.3f); A %.3f ms, B %.3f ms\n",
               median(ratio), *std::min_element(ratio.begin(), ratio.end()),
               *std::max_element(ratio.begin(), ratio.end()), median(a_ms), median(b_ms));
  return 0;
}

}  // namespace

// One catch at the top: an allocation failure or a bad argument conversion
// ends the measurement with a message instead of std::terminate.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vesk_pairtime: %s\n", error.what());
    return 1;
  }
}
