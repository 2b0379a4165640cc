#include "tests/harness/libtest_twins.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "tests/harness/temp_dir.h"

namespace harness_test {

namespace {

void fails() {
  harness::out("before the check\n");
  const int answer = 42;
  CHECK(answer == 3);
}
void not_run() {}
void passes() {
  harness::out("note from passes\n");
}
// Sleeping guarantees a lower bound on its time, which is all the
// --ensure-time tests rely on: they set limits below it.
void slow() {
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

constexpr harness::CaseKind kKind = harness::CaseKind::integration;
const harness::Case kTwins[] = {
    {"fails", false, kKind, {__FILE__, 1, 4, 1, 9}, fails},
    {"ignored_msg", true, kKind, {__FILE__, 2, 4, 2, 15}, not_run, "needs a network"},
    {"ignored_plain", true, kKind, {__FILE__, 3, 4, 3, 17}, not_run},
    {"passes", false, kKind, {__FILE__, 4, 4, 4, 10}, passes},
    {"slow", false, kKind, {__FILE__, 5, 4, 5, 8}, slow},
};

}  // namespace

std::span<const harness::Case> libtest_twins() {
  return kTwins;
}

std::string libtest_fixture(const std::string& name) {
  const auto path = std::filesystem::path(VESK_SOURCE_DIR) / "tests/fixtures/libtest" / name;
  if (!std::filesystem::is_regular_file(path)) {
    throw std::runtime_error("missing fixture " + path.string());
  }
  return read_file(path);
}

}  // namespace harness_test
