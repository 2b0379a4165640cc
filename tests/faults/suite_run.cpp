#include "tests/faults/suite_run.h"

#include <unistd.h>  // mkdtemp on macOS

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace fs = std::filesystem;

namespace faults {
namespace {

// Hard links are enough for a copy that /proc/self/exe sees under its new
// name; a real copy when the build tree is on another file system.
std::expected<void, std::string> place(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (!ec) return {};
  fs::copy_file(from, to, ec);
  if (ec)
    return std::unexpected(
        fmt::format("copy {} to {}: {}", from.string(), to.string(), ec.message()));
  return {};
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

RowDir::RowDir(fs::path path) : path_(std::move(path)) {
  env_ = {
      "PATH=/usr/local/bin:/usr/bin:/bin",
      "LC_ALL=C",
      "TMPDIR=" + tmpdir().string(),
      "HOME=" + (path_ / "outer-home").string(),
      "KVR_HOME=" + (path_ / "outer-kvr-home").string(),
      "CLAUDE_PLUGIN_ROOT=" + (path_ / "outer-plugin-root").string(),
      "KVR_OVERRIDE_PKG_VERSION=9.9.9",
      "VESK_ECHO_COMMUNE=1",
      "VESK_SESSION_ID=outer-session",
      "VESK_HANDOFF_CHILD=1",
      "VESK_SKIP_RESUME=1",
      "FAULTS_OUTER_MARKER=reaches every child unchanged",
  };
  // Sanitizer builds keep their settings.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) env_.push_back(fmt::format("{}={}", name, value));
}

RowDir::RowDir(RowDir&& other) noexcept
    : path_(std::exchange(other.path_, {})), env_(std::move(other.env_)), keep_(other.keep_) {}

RowDir::~RowDir() {
  if (path_.empty() || keep_) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::expected<RowDir, std::string> RowDir::create(std::string_view fault) {
  std::string pattern = (fs::temp_directory_path() / "vesk-faults-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return std::unexpected(fmt::format("mkdtemp {}: {}", pattern, std::strerror(errno)));
  RowDir row{fs::path(pattern)};
  std::error_code ec;
  fs::create_directory(row.tmpdir(), ec);
  if (ec) return std::unexpected("create " + row.tmpdir().string() + ": " + ec.message());
  if (auto placed = place(FAULTS_SUITE, row.path() / "vesk-conformance"); !placed)
    return std::unexpected(placed.error());
  if (auto placed = place(FAULTS_STANDIN, row.path() / "vesk"); !placed)
    return std::unexpected(placed.error());
  std::ofstream(row.path() / "vesk.fault") << fault << "\n";
  return row;
}

std::expected<SuiteRun, std::string> RowDir::run(const std::vector<std::string>& options,
                                                 const fs::path& working_directory) const {
  std::error_code ec;
  fs::remove(path_ / "vesk.log", ec);
  auto outcome = suite::run_process({.program = path_ / "vesk-conformance",
                                     .arguments = options,
                                     .environment = env_,
                                     .input = std::nullopt,
                                     .working_directory = working_directory.empty()
                                                              ? fs::path(FAULTS_SOURCE_ROOT)
                                                              : working_directory});
  if (!outcome) return std::unexpected(outcome.error());
  SuiteRun result{std::move(*outcome), {}, {}, {}};
  parse_results(result.outcome.output, result);
  auto records = decode_log(read_file(path_ / "vesk.log").value_or(""));
  if (!records) return std::unexpected("stand-in log: " + records.error());
  result.runs = std::move(*records);
  return result;
}

void parse_results(std::string_view report, SuiteRun& run) {
  std::size_t at = 0;
  while (at < report.size()) {
    std::size_t end = report.find('\n', at);
    if (end == std::string_view::npos) end = report.size();
    const std::string_view line = report.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with("test ")) continue;
    const std::size_t dots = line.find(" ... ");
    if (dots == std::string_view::npos) continue;
    std::string name(line.substr(5, dots - 5));
    std::string result(line.substr(dots + 5));
    if (!run.results.emplace(name, result).second) run.duplicate_results.push_back(name);
  }
}

std::optional<std::string> failure_message(std::string_view report, std::string_view name) {
  const std::size_t block = report.find(fmt::format("---- {} stdout ----\n", name));
  if (block == std::string_view::npos) return std::nullopt;
  const std::size_t panic = report.find(fmt::format("thread '{}' panicked at ", name), block);
  if (panic == std::string_view::npos) return std::nullopt;
  const std::size_t start = report.find(":\n", panic);
  if (start == std::string_view::npos) return std::nullopt;
  // The message ends where the harness's own line break, the block's closing
  // line break and the next block or the list of failures follow.
  std::size_t end = report.find("\n\n\nfailures:\n", start + 2);
  for (std::string_view other : kCaseNames) {
    const std::size_t next = report.find(fmt::format("\n\n---- {} stdout ----\n", other), start);
    if (next < end) end = next;
  }
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(report.substr(start + 2, end - start - 2));
}

std::optional<std::string> output_before_failure(std::string_view report, std::string_view name) {
  const std::string header = fmt::format("---- {} stdout ----\n", name);
  const std::size_t block = report.find(header);
  if (block == std::string_view::npos) return std::nullopt;
  const std::size_t start = block + header.size();
  const std::size_t panic = report.find(fmt::format("thread '{}' panicked at ", name), start);
  if (panic == std::string_view::npos) return std::nullopt;
  return std::string(report.substr(start, panic - start));
}

std::string lossy_utf8(std::string_view bytes) {
  std::string text;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead < 0x80) {
      text += static_cast<char>(lead);
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    // Take continuation bytes while they fit; a maximal prefix that breaks
    // off becomes one replacement character.
    std::size_t taken = 1;
    while (length != 0 && taken < length && i + taken < bytes.size()) {
      const unsigned char next = byte(i + taken);
      const unsigned char lo = taken == 1 ? low : 0x80;
      const unsigned char hi = taken == 1 ? high : 0xBF;
      if (next < lo || next > hi) break;
      ++taken;
    }
    if (length != 0 && taken == length) {
      text.append(bytes.substr(i, length));
    } else {
      text += "\xEF\xBF\xBD";
    }
    i += taken;
  }
  return text;
}

std::string debug_text(std::string_view text) {
  std::string result = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        result += "\\\"";
        break;
      case '\\':
        result += "\\\\";
        break;
      case '\n':
        result += "\\n";
        break;
      case '\r':
        result += "\\r";
        break;
      case '\t':
        result += "\\t";
        break;
      case '\0':
        result += "\\0";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          result += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          result += c;
        }
    }
  }
  return result + "\"";
}

std::string equality(std::string_view message, std::string_view left, std::string_view right) {
  return fmt::format("assertion `left == right` failed: {}\n  left: {}\n right: {}", message, left,
                     right);
}

}  // namespace faults
