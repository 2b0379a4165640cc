#include "vesk/diagnosis_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/vesk/test_support.h"
#include "vesk/host_io.h"

namespace vesk {
namespace {

using testing::TempHome;

// "<letter><digits> <letter><digits> <filler>": a line as written, neither
// torn nor run into another.
bool whole_line(std::string_view line, char a, char b, std::string_view filler) {
  auto word = [&line](char letter) {
    if (line.empty() || line.front() != letter) return false;
    line.remove_prefix(1);
    const size_t digits = line.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string_view::npos || line[digits] != ' ') return false;
    line.remove_prefix(digits + 1);
    return true;
  };
  return word(a) && word(b) && line == filler;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The time is UTC whatever TZ says: ctest runs this under several zones
// (tests/vesk/CMakeLists.txt), among them ones whose date differs from UTC's.
TEST(diagnosis_log, line_format_is_utc_in_any_time_zone) {
  using namespace std::chrono;
  struct Case {
    system_clock::time_point when;
    const char* stamp;
  };
  const Case cases[] = {
      {sys_days{year{2026} / 5 / 17} + hours(9) + minutes(30) + milliseconds(1500),
       "2026-05-17T09:30:01Z"},
      // Late in the UTC day: a zone east of UTC is on the next day already.
      {sys_days{year{2026} / 12 / 31} + hours(23) + minutes(59) + milliseconds(59999),
       "2026-12-31T23:59:59Z"},
      {sys_days{year{2028} / 2 / 29} + hours(18) + minutes(15) + seconds(22),
       "2028-02-29T18:15:22Z"},
      {sys_days{year{1970} / 1 / 1}, "1970-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_log_line(c.when, 4242, "hook-idle", "spool locked\nretry"),
              std::string(c.stamp) + " pid 4242 hook-idle: spool locked retry\n");
  }
}

TEST(diagnosis_log, problems_are_appended_and_read_back_newest_last) {
  TempHome home;
  for (int i = 0; i < 3; ++i) log_problem(home.path(), "hook-idle", "problem " + std::to_string(i));
  const auto lines = recent_log_lines(home.path(), 2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with("hook-idle: problem 1")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with("hook-idle: problem 2")) << lines[1];
  EXPECT_EQ(lines_of(*home.read("vesk.log")).size(), 3u);
}

TEST(diagnosis_log, a_missing_home_is_not_created_and_nothing_throws) {
  TempHome home;
  log_problem(home.at("missing"), "hook-idle", "x");
  log_problem("", "hook-idle", "x");
  EXPECT_FALSE(home.exists("missing"));
  EXPECT_TRUE(recent_log_lines(home.at("missing"), 5).empty());
}

// The oldest lines go, whole lines remain, and the newest is always kept.
TEST(diagnosis_log, stays_bounded_dropping_the_oldest_lines) {
  TempHome home;
  const std::string path = home.at("vesk.log");
  constexpr size_t kCap = 4096;
  for (int i = 0; i < 1000; ++i) {
    append_line_bounded(path, "l1 n" + std::to_string(i) + " " + std::string(40, 'x') + "\n", kCap);
    ASSERT_LE(home.read("vesk.log")->size(), kCap + 64);
  }
  const auto lines = lines_of(*home.read("vesk.log"));
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("l1 n999 ")) << lines.back();
  for (const auto& line : lines)
    EXPECT_TRUE(whole_line(line, 'l', 'n', std::string(40, 'x'))) << line;
  EXPECT_FALSE(home.exists("vesk.log.trim"));
}

// Writers on threads stand in for parallel hook runs: separate opens of the
// file contend for its lock just as separate processes do.
TEST(diagnosis_log, concurrent_writers_neither_tear_nor_lose_lines) {
  for (const size_t cap : {size_t{1} << 20, size_t{2048}}) {
    TempHome home;
    const std::string path = home.at("vesk.log");
    constexpr int kWriters = 8;
    constexpr int kLines = 100;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        for (int i = 0; i < kLines; ++i) {
          append_line_bounded(path,
                              "w" + std::to_string(w) + " n" + std::to_string(i) + " " +
                                  std::string(20, 'y') + "\n",
                              cap);
        }
      });
    }
    for (auto& t : writers) t.join();
    const auto lines = lines_of(*home.read("vesk.log"));
    for (const auto& line : lines) {
      EXPECT_TRUE(whole_line(line, 'w', 'n', std::string(20, 'y'))) << line;
    }
    if (cap > kWriters * kLines * 40) {
      EXPECT_EQ(lines.size(), static_cast<size_t>(kWriters * kLines));
    } else {
      EXPECT_LE(home.read("vesk.log")->size(), cap + 64);
    }
  }
}

}  // namespace
}  // namespace vesk
