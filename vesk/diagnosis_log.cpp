#include "vesk/diagnosis_log.h"

#include <chrono>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "vesk/host_io.h"
#include "vesk/platform.h"
#include "vesk/text.h"
#include "vesk/utf8_path.h"

namespace vesk {

std::string format_log_line(std::chrono::system_clock::time_point when, long pid,
                            std::string_view command, std::string_view problem) {
  // The calendar arithmetic of <chrono> rather than {fmt}'s chrono support,
  // which goes through localtime: system_clock counts UTC on every platform,
  // and so does this, whatever TZ says.
  const auto day = std::chrono::floor<std::chrono::days>(when);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{std::chrono::floor<std::chrono::seconds>(when - day)};
  return fmt::format(
      "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z pid {} {}: {}\n", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
      time.minutes().count(), time.seconds().count(), pid, command, one_line(problem));
}

void log_problem(const std::string& home, std::string_view command, std::string_view problem) {
  if (home.empty()) return;
  try {
    append_line_bounded(
        join_path(home, kLogFileName),
        format_log_line(std::chrono::system_clock::now(), current_process_id(), command, problem),
        kLogCapBytes);
  } catch (...) {
    // Out of memory while formatting: the line is lost, the hook goes on.
  }
}

std::vector<std::string> recent_log_lines(const std::string& home, size_t count) {
  std::vector<std::string> lines;
  if (home.empty() || count == 0) return lines;
  const std::filesystem::path path = path_of_utf8(home) / std::string(kLogFileName);
  std::error_code ec;
  // Never open anything but a regular file: a FIFO would block.
  if (!std::filesystem::is_regular_file(path, ec)) return lines;
  std::ifstream in(path, std::ios::binary);
  if (!in) return lines;
  // The log stays near its cap, but whoever wrote it, read no more than that.
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  const std::streamoff from =
      size > std::streamoff(2 * kLogCapBytes) ? size - std::streamoff(2 * kLogCapBytes) : 0;
  in.seekg(from);
  std::string line;
  if (from > 0) std::getline(in, line);  // most likely cut in the middle
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    lines.push_back(line);
    if (lines.size() > count) lines.erase(lines.begin());
  }
  return lines;
}

}  // namespace vesk
