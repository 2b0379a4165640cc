// In-process parts of hook-idle, without the process start that dominates a
// whole run: the changelog scan and the perch scan over the fixtures that
// bench/run.sh lays in VESK_BENCH_WORK (the benchmarks that need a fixture
// are skipped without it).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "vesk/changelog.h"
#include "vesk/perch.h"

namespace {

std::string work_path(const std::string& name) {
  const char* work = std::getenv("VESK_BENCH_WORK");
  return work ? std::string(work) + "/" + name : std::string();
}

void scan_changelog_in(benchmark::State& state, const std::string& plugin) {
  const std::string path = work_path(plugin + "/CHANGELOG.md");
  if (path.empty() || !std::filesystem::exists(path)) {
    state.SkipWithError("no fixture: run bench/run.sh");
    return;
  }
  for (auto _ : state) {
    auto summary = vesk::summarize_changelog_file(path, "1.10.9", "1.10.10");
    benchmark::DoNotOptimize(summary);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(path)));
}

void changelog_scan(benchmark::State& state) {
  scan_changelog_in(state, "plugin-" + std::to_string(state.range(0)));
}
BENCHMARK(changelog_scan)->Arg(6)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The 1.3 MB, 1,750-entry changelog in conventional-changelog's style.
void changelog_scan_long(benchmark::State& state) {
  scan_changelog_in(state, "plugin-long");
}
BENCHMARK(changelog_scan_long)->Unit(benchmark::kMicrosecond);

// The scan alone, over the long changelog already in memory (no file read,
// the caches warm).
void changelog_scan_long_in_memory(benchmark::State& state) {
  const std::string path = work_path("plugin-long/CHANGELOG.md");
  std::ifstream in(path, std::ios::binary);
  if (path.empty() || !in) {
    state.SkipWithError("no fixture: run bench/run.sh");
    return;
  }
  const std::string text(std::istreambuf_iterator<char>(in), {});
  for (auto _ : state) {
    auto summary = vesk::summarize_changelog(text, "1.10.9", "1.10.10");
    benchmark::DoNotOptimize(summary);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(changelog_scan_long_in_memory)->Unit(benchmark::kMicrosecond);

// No perch belongs to the session asked for, so every descriptor is read:
// the time per perch is the scan's cost per perch.
void perch_scan(benchmark::State& state) {
  const std::string home = work_path("home-perches-" + std::to_string(state.range(0)));
  if (home.empty() || !std::filesystem::exists(home)) {
    state.SkipWithError("no fixture: run bench/run.sh");
    return;
  }
  for (auto _ : state) {
    auto perch = vesk::find_self_perch(home, "bench-session");
    benchmark::DoNotOptimize(perch);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(perch_scan)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void perch_descriptor_parse(benchmark::State& state) {
  const std::string text =
      R"({"vesk_id":"peer-00001","started":"2026-05-17 00:00:00 PDT","pid":4242,)"
      R"("parent_pid":4242,"mode":"listen","session_id":"peer-session-00001",)"
      R"("state":"listener","project_history":[]})";
  for (auto _ : state) {
    auto descriptor = vesk::parse_perch_descriptor(text);
    benchmark::DoNotOptimize(descriptor);
  }
}
BENCHMARK(perch_descriptor_parse);

}  // namespace

BENCHMARK_MAIN();
