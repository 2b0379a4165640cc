#include "harness/options.h"

#include <filesystem>
#include <string_view>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "harness/whole_number.h"

namespace harness::detail {

namespace {

constexpr int kErrorStatus = 101;

// A whole decimal number that fits its type, at least `least`: CLI11 alone
// would wrap "-1" and take "3x" as 3.
template <typename Number>
CLI::Validator number_at_least(Number least) {
  return CLI::Validator(
      [least](const std::string& value) {
        if (const auto number = whole_number<Number>(value); number && *number >= least) {
          return std::string();
        }
        return least == 0 ? fmt::format("must be a number (was `{}`)", value)
                          : fmt::format("must be a number >= {} (was `{}`)", least, value);
      },
      "");
}

}  // namespace

std::string program_name(int argc, const char* const* argv) {
  if (argc < 1 || argv[0] == nullptr) return "tests";
  return std::filesystem::path(argv[0]).filename().string();
}

std::expected<Options, Stop> parse_options(int argc, const char* const* argv) {
  Options options;
  CLI::App app{"Runs this program's cases and reports like Rust's test harness.",
               program_name(argc, argv)};
  app.get_formatter()->column_width(30);

  bool ignored = false;
  bool include_ignored = false;
  bool quiet = false;
  std::optional<std::string> format;
  std::string color = "auto";
  std::string unstable;

  app.add_option("FILTER", options.filters, "Run only cases whose name contains one of these texts")
      ->type_name("");
  app.add_flag("--exact", options.exact, "Match FILTER and --skip against whole names");
  // One value per --skip, so that "--skip a b" leaves b a filter, as libtest does.
  app.add_option("--skip", options.skip, "Skip cases whose name contains FILTER (repeatable)")
      ->type_name("FILTER")
      ->allow_extra_args(false);
  app.add_flag("--list", options.list, "List the selected cases instead of running them");
  auto* ignored_flag = app.add_flag("--ignored", ignored, "Run only the ignored cases");
  app.add_flag("--include-ignored", include_ignored, "Run the ignored cases too")
      ->excludes(ignored_flag);
  app.add_flag("--nocapture,--no-capture", options.nocapture,
               "Let cases write straight to stdout and stderr");
  app.add_flag("--show-output", options.show_output, "Show the output of passing cases too");
  app.add_option("--test-threads", options.test_threads, "Number of threads running cases")
      ->type_name("N")
      ->check(number_at_least<std::size_t>(1));
  app.add_flag("-q,--quiet", quiet, "Terse report: one character per case");
  app.add_option("--format", format, "Report format (json: one event a line; junit: XML)")
      ->type_name("FORMAT")
      ->check(CLI::IsMember({"pretty", "terse", "json", "junit"}));
  app.add_option("--color", color, "Colour the report")
      ->type_name("WHEN")
      ->check(CLI::IsMember({"auto", "always", "never"}));
  app.add_flag("--fail-fast", options.fail_fast, "Start no case after the first failure");
  app.add_option("--junit", options.junit, "Also write a JUnit XML report to PATH")
      ->type_name("PATH");
  app.add_flag("--report-time", options.report_time, "Show how long each case took");
  app.add_flag("--ensure-time", options.ensure_time,
               "Fail cases over the critical time, list those over the warn time as slow\n"
               "(VESK_TEST_TIME_INTEGRATION, VESK_TEST_TIME_UNIT: WARN,CRITICAL in ms)");
  app.add_flag("--shuffle", options.shuffle, "Run the cases in an order chosen by a random seed");
  app.add_option("--shuffle-seed", options.shuffle_seed,
                 "Run the cases in the order that SEED chooses (a whole number)")
      ->type_name("SEED")
      ->check(number_at_least<std::uint64_t>(0));
  app.add_option("--logfile", options.logfile, "Write one line per finished case to PATH")
      ->type_name("PATH");
  app.add_option("--repeat", options.repeat,
                 "Run the selected cases N times, round after round; count each one's results")
      ->type_name("N")
      ->check(number_at_least<std::size_t>(1));
  // Flags that scripts written for libtest pass and that change nothing here.
  for (const char* flag : {"--test", "--exclude-should-panic", "--force-run-in-process"}) {
    app.add_flag(flag)->group("");
  }
  // libtest wants it before its unstable options; here they need none.
  app.add_option("-Z", unstable, "Accepted for libtest's scripts; changes nothing")
      ->type_name("unstable-options")
      ->check(CLI::IsMember({"unstable-options"}));

  try {
    // CLI11 wants a mutable argv; it only reads it.
    app.parse(argc, const_cast<char**>(argv));  // NOLINT(cppcoreguidelines-pro-type-const-cast)
  } catch (const CLI::CallForHelp&) {
    return std::unexpected(Stop{0, app.help()});
  } catch (const CLI::CallForAllHelp&) {
    return std::unexpected(Stop{0, app.help("", CLI::AppFormatMode::All)});
  } catch (const CLI::ParseError& error) {
    return std::unexpected(Stop{kErrorStatus, fmt::format("error: {}\n", error.what())});
  }

  if (ignored) options.run_ignored = RunIgnored::only;
  if (include_ignored) options.run_ignored = RunIgnored::yes;
  // As in libtest, -q picks the terse format only when --format does not say otherwise.
  if (format) {
    options.format = *format == "terse"   ? Format::terse
                     : *format == "json"  ? Format::json
                     : *format == "junit" ? Format::junit
                                          : Format::pretty;
  } else if (quiet) {
    options.format = Format::terse;
  }
  if (options.ensure_time) options.report_time = true;
  if (options.shuffle_seed) options.shuffle = true;
  if (color == "always") options.color = Color::always;
  if (color == "never") options.color = Color::never;
  return options;
}

}  // namespace harness::detail
