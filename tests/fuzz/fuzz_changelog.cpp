// The changelog comes with the plugin and can be anything. The step count is
// never below 1, and the streaming scanner gives the same summary however the
// text is cut into pieces (the hook feeds it in chunks of its own choosing).
// The loose versions of its headings order consistently: the first two lines,
// read as versions, compare opposite ways round under each spelling rule,
// and equal ones share a key.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vesk/changelog.h"
#include "vesk/loose_version.h"

namespace {

bool same(const vesk::ChangelogSummary& a, const vesk::ChangelogSummary& b) {
  return a.entries_in_range == b.entries_in_range && a.old_date == b.old_date &&
         a.new_date == b.new_date;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the pair of versions and the size of the pieces.
  static constexpr std::string_view kPairs[][2] = {
      {"1.10.9", "1.10.10"}, {"0.0.0", "99.0.0"}, {"1.0.0-rc.1", "1.0.0"}, {"2.0.0", "1.0.0"}};
  const auto& pair = kPairs[data[0] % 4];
  const size_t piece = 1 + (data[0] >> 2);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  const vesk::ChangelogSummary whole = vesk::summarize_changelog(text, pair[0], pair[1]);
  if (whole.step_count() < 1) __builtin_trap();

  vesk::ChangelogScanner scanner(pair[0], pair[1]);
  for (size_t at = 0; at < text.size(); at += piece) scanner.feed(text.substr(at, piece));
  if (!same(scanner.finish(), whole)) __builtin_trap();

  (void)vesk::parse_changelog(text);

  const size_t nl = text.find('\n');
  if (nl != std::string_view::npos) {
    const auto a = vesk::parse_loose_version(text.substr(0, nl));
    const auto b = vesk::parse_loose_version(text.substr(nl + 1, text.find('\n', nl + 1) - nl - 1));
    if (a && b) {
      for (const auto spelling : {vesk::Spelling::kSemver, vesk::Spelling::kPython}) {
        const auto ab = vesk::compare_loose(*a, *b, spelling);
        if ((0 <=> ab) != vesk::compare_loose(*b, *a, spelling)) __builtin_trap();
        if (ab == 0 &&
            vesk::loose_version_key(*a, spelling) != vesk::loose_version_key(*b, spelling)) {
          __builtin_trap();
        }
      }
    }
  }
  return 0;
}
