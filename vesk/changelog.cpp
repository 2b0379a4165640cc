#include "vesk/changelog.h"

#include <algorithm>
#include <cstring>

#include "vesk/changelog_heading.h"
#include "vesk/platform.h"

namespace vesk {
namespace {

// A changelog is text for people; past this size the rest is not read.
constexpr uint64_t kMaxChangelogBytes = 256ULL * 1024 * 1024;
constexpr size_t kMaxLineBytes = ChangelogReader::kMaxLineBytes;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

size_t run_of(std::string_view s, char c) {
  size_t n = 0;
  while (n < s.size() && s[n] == c) ++n;
  return n;
}

bool only_blanks(std::string_view s) {
  return std::all_of(s.begin(), s.end(), is_blank);
}

// A line that holds nothing but a run of one character and blanks: the end
// of a "-" run in a bullet ("- item") is not.
bool only_run(std::string_view s, char c) {
  return !s.empty() && s[0] == c && only_blanks(s.substr(run_of(s, c)));
}

void append_capped(std::string& to, std::string_view from) {
  const size_t room = kMaxLineBytes - std::min(kMaxLineBytes, to.size());
  to.append(from.substr(0, room));
}

bool is_ascii_punctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

// An ATX heading as the first thing in a list item ("* # 2.0.0", "1. ## v3"):
// its level, and `text` becomes its text; 0 when `s` holds none.
int heading_in_list_item(std::string_view s, std::string_view& text) {
  const size_t marker = list_item_marker(s);
  if (marker == 0) return 0;
  // Five blanks or more after the marker make code inside the item.
  size_t blanks = 0;
  while (blanks < marker && is_blank(s[marker - 1 - blanks])) ++blanks;
  if (blanks > 4) return 0;
  const std::string_view item = s.substr(marker);
  const size_t level = run_of(item, '#');
  if (level == 0 || level > 4 || (level < item.size() && !is_blank(item[level]))) return 0;
  text = trim_blanks(item.substr(level));
  return static_cast<int>(level);
}

// One key per version text: the precedence key, and the build metadata,
// which precedence leaves out but which makes a release of its own.
uint64_t release_key(const LooseVersion& v, Spelling spelling) {
  uint64_t h = loose_version_key(v, spelling);
  for (const char c : v.build) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;  // FNV-1a, as loose_version_key
  }
  return h;
}

}  // namespace

void ChangelogReader::feed(std::string_view chunk) {
  while (!chunk.empty()) {
    const size_t nl = chunk.find('\n');
    if (nl == std::string_view::npos) break;
    if (has_partial_) {
      append_capped(partial_, chunk.substr(0, nl));
      has_partial_ = false;
      on_line(partial_);
    } else {
      on_line(chunk.substr(0, std::min(nl, kMaxLineBytes)));
    }
    chunk.remove_prefix(nl + 1);
  }
  // What is left is the start of a line that the next chunk ends; the lines
  // of this chunk go away with it.
  keep_previous();
  if (chunk.empty()) return;
  if (!has_partial_) partial_.clear();
  append_capped(partial_, chunk);
  has_partial_ = true;
}

void ChangelogReader::finish() {
  if (has_partial_) {
    has_partial_ = false;
    on_line(partial_);
  }
  previous_ = {};
}

void ChangelogReader::keep_previous() {
  if (previous_.empty() || previous_.data() == previous_copy_.data()) return;
  std::string copy(previous_);
  previous_copy_.swap(copy);
  previous_ = previous_copy_;
}

std::string_view ChangelogReader::rendered(std::string_view text) {
  if (text.find('\\') == std::string_view::npos) return text;
  rendered_.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && is_ascii_punctuation(text[i + 1])) ++i;
    rendered_.push_back(text[i]);
  }
  return rendered_;
}

void ChangelogReader::heading(std::string_view text, int level) {
  on_heading(rendered(text), level);
  lines_below_ = kLinesBelowHeading;
}

// The cheap tests come first: most lines of a changelog are prose and bullets,
// which the first byte after the indent turns away.
void ChangelogReader::on_line(std::string_view line) {
  if (first_line_) {
    first_line_ = false;
    if (line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
  }
  if (line.ends_with('\r')) line.remove_suffix(1);
  const std::string_view title = previous_;
  previous_ = {};

  if (in_comment_) {
    if (line.find("-->") != std::string_view::npos) in_comment_ = false;
    return;
  }
  // Markdown allows up to three spaces before a heading, a fence or an
  // underline; four make indented code.
  const size_t indent = run_of(line.substr(0, 4), ' ');
  if (indent > 3) {
    lines_below_ = 0;
    return;
  }
  const std::string_view s = line.substr(indent);
  if (only_blanks(s)) return;
  const int lines_below = lines_below_;
  lines_below_ = 0;
  const char c = s[0];

  if (fence_char_ != 0) {
    // Only the same character closes a fence, at least as many of it, and
    // nothing but blanks after.
    const size_t n = run_of(s, fence_char_);
    if (n >= fence_length_ && only_blanks(s.substr(n))) fence_char_ = 0;
    return;
  }
  std::string_view text;
  if (c == '`' || c == '~') {
    const size_t n = run_of(s, c);
    // A backtick fence's info string holds no backtick: "```x```" is code
    // inside a paragraph.
    if (n >= 3 && (c == '~' || s.substr(n).find('`') == std::string_view::npos)) {
      fence_char_ = c;
      fence_length_ = n;
      return;
    }
  } else if (c == '<' && s.starts_with("<!--")) {
    // "<!-->" and "<!--->" are whole comments too.
    in_comment_ = s.find("-->", 2) == std::string_view::npos;
    return;
  } else if (c == '#') {
    const size_t level = run_of(s, '#');
    if (level <= 4 && (level == s.size() || is_blank(s[level]))) {
      heading(trim_blanks(s.substr(level)), static_cast<int>(level));
      return;
    }
  } else if ((c == '=' || c == '-') && only_run(s, c)) {
    // An underline makes the line above a heading when that is a
    // paragraph's line; otherwise it is a rule or text and titles nothing.
    if (!title.empty()) heading(title, c == '=' ? 1 : 2);
    return;
  } else if (s.size() > 2 && (c == '-' || c == '*' || c == '+' || (c >= '0' && c <= '9'))) {
    if (const int level = heading_in_list_item(s, text); level != 0) {
      heading(text, level);
      return;
    }
  }
  // A paragraph's line.
  text = trim_blanks(s);
  if (lines_below > 0 && on_line_below_heading(rendered(text))) lines_below_ = lines_below - 1;
  previous_ = text;
}

namespace {

constexpr Spelling kSpellings[] = {Spelling::kSemver, Spelling::kPython};

int8_t sign_of(std::strong_ordering c) {
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Lists every entry; repeated versions are listed again. Entries of
// headings that name a product stay where that name is the file's own.
class EntryLister : public ChangelogReader {
 public:
  std::vector<ChangelogEntry> finish() {
    ChangelogReader::finish();
    std::vector<ChangelogEntry> out;
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (!names_.counts(name_of_[i])) continue;
      if (dates_[i]) entries_[i].date = dates_[i]->text(date_order_.day_first());
      out.push_back(std::move(entries_[i]));
    }
    return out;
  }

 private:
  std::vector<ChangelogEntry> entries_;
  std::vector<size_t> name_of_;  // the group of entries_[i]'s heading
  std::vector<std::optional<ChangelogDate>> dates_;
  ProductNames names_;
  DateOrder date_order_;
  size_t undated_from_ = SIZE_MAX;  // the last heading's entries, while they lack a date
  LooseVersion scratch_;

  void date_from(size_t first, const ChangelogDate& date) {
    date_order_.note(date);
    for (size_t i = first; i < entries_.size(); ++i) dates_[i] = date;
  }

  void on_heading(std::string_view text, int level) override {
    undated_from_ = SIZE_MAX;
    const size_t first = entries_.size();
    size_t name = 0;
    const auto heading = visit_release_versions(
        text, level, scratch_,
        [&](const LooseVersion&, auto spelled, const ReleaseHeading& release) {
          const bool v_marked = spelled.front() == 'v' || spelled.front() == 'V';
          if (entries_.size() == first) {
            name =
                names_.group_of(product_name(release.product), release.misspelled, v_marked, level);
          }
          if (v_marked) spelled.remove_prefix(1);
          entries_.push_back({std::string(spelled), {}, false, level});
        });
    if (!heading) return;
    name_of_.resize(entries_.size(), name);
    dates_.resize(entries_.size());
    const bool yanked = mentions_yanked(heading->rest);
    for (size_t i = first; i < entries_.size(); ++i) entries_[i].yanked = yanked;
    if (const auto date = read_changelog_date(heading->date_text)) {
      date_from(first, *date);
    } else {
      undated_from_ = first;
    }
  }

  bool on_line_below_heading(std::string_view line) override {
    if (undated_from_ == SIZE_MAX) return false;
    if (const auto date = read_date_line(line)) {
      date_from(undated_from_, *date);
    } else if (list_item_marker(line) == 0) {
      return true;  // a line of prose: the date may come after it
    }
    undated_from_ = SIZE_MAX;  // a date, or a list of changes has begun
    return false;
  }
};

}  // namespace

std::vector<ChangelogEntry> parse_changelog(std::string_view text) {
  EntryLister lister;
  lister.feed(text);
  return lister.finish();
}

size_t ProductNames::group_of(const std::string& name, bool misspelled, bool v_marked, int level) {
  size_t group = misspelled ? kMisspelled : 0;
  if (!misspelled) {
    while (group < names_.size() && names_[group] != name) ++group;
    if (group == names_.size()) {
      if (names_.size() > kMaxNames) return kGroups;
      names_.push_back(name);
    }
    if (v_marked) {
      ++v_marked_;
      v_marked_levels_ |= level_bit(level);
    }
  }
  ++headings_[group];
  levels_[group] |= level_bit(level);
  return group;
}

bool ProductNames::counts(size_t group) const {
  if (group == 0) return true;
  if (group == kMisspelled) {
    return v_marked_ >= headings_[kMisspelled] && (levels_[kMisspelled] & ~v_marked_levels_) == 0;
  }
  if (group >= names_.size()) return false;
  size_t most = 1;
  for (size_t i = 2; i < names_.size(); ++i) {
    if (headings_[i] > headings_[most]) most = i;
  }
  if (group != most) return false;
  if (headings_[0] == 0) return true;
  // The lowest bit is the highest level. A name above every unnamed release
  // heads the sections they are ("## Lumen 2.1.0" over "### 2.0.2"); at
  // their level it needs as many headings; below it, it is inside one.
  const unsigned top = levels_[0] & (0u - levels_[0]);
  const unsigned named_top = levels_[group] & (0u - levels_[group]);
  return named_top < top || (named_top == top && headings_[group] >= headings_[0]);
}

void VersionLog::add(uint64_t key, size_t group, unsigned rules) {
  if (!full_ && entries_.size() == kMaxKeys) {
    compact();
    // Mostly distinct: sorting again soon would free little.
    full_ = entries_.size() > kMaxKeys / 2;
  }
  if (full_) {
    if ((rules & kSemverRule) != 0) ++past_cap_[group][0];
    if ((rules & kPythonRule) != 0) ++past_cap_[group][1];
    return;
  }
  entries_.push_back(key << 6 | uint64_t{rules} << 4 | group);
}

void VersionLog::compact() {
  std::sort(entries_.begin(), entries_.end());
  entries_.erase(std::unique(entries_.begin(), entries_.end()), entries_.end());
}

uint64_t VersionLog::count(unsigned rule, uint32_t groups) {
  const size_t past = rule == kPythonRule ? 1 : 0;
  uint64_t count = 0;
  for (size_t g = 0; g < kMaxGroups; ++g) {
    if ((groups >> g & 1) != 0) count += past_cap_[g][past];
  }
  size_t n = 0;
  for (const uint64_t e : entries_) {
    if ((e >> 4 & rule) != 0 && (groups >> (e & 15) & 1) != 0) entries_[n++] = e >> 6;
  }
  entries_.resize(n);
  compact();
  return count + entries_.size();
}

ChangelogScanner::ChangelogScanner(std::string_view old_version, std::string_view new_version)
    : old_text_(old_version), new_text_(new_version), readings_(2 * ProductNames::kGroups) {
  const auto o = parse_loose_version(old_text_);
  const auto n = parse_loose_version(new_text_);
  versions_valid_ = o.has_value() && n.has_value();
  if (versions_valid_) {
    old_ = *o;
    new_ = *n;
  }
}

ChangelogScanner::Reading& ChangelogScanner::reading(size_t name, Spelling spelling) {
  return readings_[2 * name + (spelling == Spelling::kPython ? 1 : 0)];
}

// Where `v` falls against the old and the new version, under each spelling
// rule; what only its place can tell is kept for the end.
void ChangelogScanner::see(const LooseVersion& v, size_t name) {
  python_style_ = python_style_ || v.python_style;
  uint64_t between[2] = {0, 0};
  bool in_range[2] = {false, false};
  for (const Spelling spelling : kSpellings) {
    Reading& r = reading(name, spelling);
    const size_t k = spelling == Spelling::kPython ? 1 : 0;
    const auto to_old = compare_loose(v, old_, spelling);
    const auto to_new = compare_loose(v, new_, spelling);
    const bool old_text = to_old == 0 && v.build == old_.build;
    const bool new_text = to_new == 0 && v.build == new_.build;
    if (to_old > 0 && to_new < 0) {
      in_range[k] = true;
      between[k] = release_key(v, spelling);
    } else if ((to_old == 0 || to_new == 0) && to_old >= 0 && to_new <= 0 &&
               placed_.size() < kMaxPlaced) {
      placed_.push_back({release_key(v, spelling), heading_at_, static_cast<uint8_t>(name),
                         spelling, sign_of(to_old), sign_of(to_new), old_text, new_text});
    }
    if (old_text && r.old_own_at == UINT64_MAX) r.old_own_at = heading_at_;
    if (new_text && r.new_own_at == UINT64_MAX) r.new_own_at = heading_at_;
    below_.old_date[k] = below_.old_date[k] || to_old == 0;
    below_.new_date[k] = below_.new_date[k] || to_new == 0;
    below_.old_exact[k] = below_.old_exact[k] || old_text;
    below_.new_exact[k] = below_.new_exact[k] || new_text;
  }
  // Most versions read the same under both rules: one entry for both.
  if (in_range[0] && in_range[1] && between[0] == between[1]) {
    between_.add(between[0], name, VersionLog::kSemverRule | VersionLog::kPythonRule);
    return;
  }
  if (in_range[0]) between_.add(between[0], name, VersionLog::kSemverRule);
  if (in_range[1]) between_.add(between[1], name, VersionLog::kPythonRule);
}

void ChangelogScanner::on_heading(std::string_view text, int level) {
  below_ = {};
  ++heading_at_;
  if (!versions_valid_) return;
  bool first = true;
  const auto heading = visit_release_versions(
      text, level, scratch_,
      [&](const LooseVersion& v, std::string_view spelled, const ReleaseHeading& release) {
        if (first) {
          first = false;
          below_.name = names_.group_of(
              release.product.empty() ? std::string() : product_name(release.product),
              release.misspelled, spelled.front() == 'v' || spelled.front() == 'V', level);
        }
        if (below_.name < ProductNames::kGroups) see(v, below_.name);
      });
  if (!heading) {
    below_ = {};
    return;
  }
  below_.release = true;
  // Every release's date is read: one nobody wants may still settle the
  // order of day and month.
  if (const auto date = read_changelog_date(heading->date_text)) take_date(*date);
}

bool ChangelogScanner::on_line_below_heading(std::string_view line) {
  if (!below_.release) return false;
  if (const auto date = read_date_line(line)) {
    take_date(*date);
    return false;
  }
  if (list_item_marker(line) != 0) {
    below_ = {};  // a list of changes has begun: its dates are not the release's
    return false;
  }
  return true;
}

namespace {

// The first heading of a version that gives a date gives it, and the very
// version text before one equal to it only by precedence ("3.1.0+2" for
// 3.1.0): changelogs list the newest first, and a repeated heading further
// down is more likely a mistake.
template <typename Found>
void offer(Found& found, const Found& other) {
  if (!other.date) return;
  if (!found.date || (other.exact && !found.exact) ||
      (other.exact == found.exact && other.at < found.at)) {
    found = other;
  }
}

}  // namespace

void ChangelogScanner::take_date(const ChangelogDate& date) {
  date_order_.note(date);
  const Wanted wanted = below_;
  below_ = {};
  if (wanted.name >= ProductNames::kGroups) return;
  for (const Spelling spelling : kSpellings) {
    Reading& r = reading(wanted.name, spelling);
    const size_t k = spelling == Spelling::kPython ? 1 : 0;
    if (wanted.old_date[k]) offer(r.old_date, DateFound{date, wanted.old_exact[k], heading_at_});
    if (wanted.new_date[k]) offer(r.new_date, DateFound{date, wanted.new_exact[k], heading_at_});
  }
}

ChangelogSummary ChangelogScanner::finish() {
  ChangelogReader::finish();
  ChangelogSummary summary;
  if (!versions_valid_) return summary;
  // PEP 440's rules only for a file that follows them; the plugin's own
  // versions are semver.
  const Spelling spelling = python_style_ ? Spelling::kPython : Spelling::kSemver;
  uint32_t groups = 0;
  uint64_t old_own_at = UINT64_MAX, new_own_at = UINT64_MAX;
  DateFound old_date, new_date, old_date_python, new_date_python;
  for (size_t name = 0; name < ProductNames::kGroups; ++name) {
    if (!names_.counts(name)) continue;
    groups |= 1u << name;
    const Reading& r = reading(name, spelling);
    old_own_at = std::min(old_own_at, r.old_own_at);
    new_own_at = std::min(new_own_at, r.new_own_at);
    offer(old_date, r.old_date);
    offer(new_date, r.new_date);
    const Reading& python = reading(name, Spelling::kPython);
    offer(old_date_python, python.old_date);
    offer(new_date_python, python.new_date);
  }
  uint64_t count = between_.count(
      spelling == Spelling::kPython ? VersionLog::kPythonRule : VersionLog::kSemverRule, groups);
  // Releases equal by precedence to an end of the range: above the old
  // version's own entry they are newer than it (without one, not newer);
  // above the new version's own entry, newer than that. Their keys differ
  // from those between the ends; only repeats among them count once.
  std::vector<uint64_t> ends;
  for (const Placed& p : placed_) {
    if (p.spelling != spelling || !names_.counts(p.name)) continue;
    const bool above_old = p.to_old > 0 || (p.to_old == 0 && !p.old_text &&
                                            old_own_at != UINT64_MAX && p.at < old_own_at);
    const bool up_to_new =
        p.to_new < 0 ||
        (p.to_new == 0 && (p.new_text || new_own_at == UINT64_MAX || p.at > new_own_at));
    if (above_old && up_to_new) ends.push_back(p.key);
  }
  std::sort(ends.begin(), ends.end());
  count += static_cast<uint64_t>(std::unique(ends.begin(), ends.end()) - ends.begin());
  summary.entries_in_range = count;
  // A version the file does not list under its own rules may still have an
  // entry that PEP 440 would call the same ("6.0 Preview 1" for 6.0.0-rc.1):
  // its date is the best there is.
  if (!old_date.date) old_date = old_date_python;
  if (!new_date.date) new_date = new_date_python;
  const bool day_first = date_order_.day_first();
  if (old_date.date) summary.old_date = old_date.date->text(day_first);
  if (new_date.date) summary.new_date = new_date.date->text(day_first);
  return summary;
}

ChangelogSummary summarize_changelog(std::string_view text, std::string_view old_version,
                                     std::string_view new_version) {
  ChangelogScanner scanner(old_version, new_version);
  scanner.feed(text);
  return scanner.finish();
}

ChangelogSummary summarize_changelog_file(const std::string& path, std::string_view old_version,
                                          std::string_view new_version) {
  ChangelogScanner scanner(old_version, new_version);
  InputFile file(path);
  // A fixed buffer keeps memory flat however long the changelog is. A file
  // that a writer changes meanwhile gives at worst a torn text: one odd count
  // until the next upgrade reads it again.
  char buf[64 * 1024];
  uint64_t total = 0;
  while (file.is_open() && total < kMaxChangelogBytes) {
    const size_t n = file.read(buf, sizeof buf);
    if (n == 0) break;  // end, a directory, a FIFO without data, or an I/O error
    total += n;
    scanner.feed(std::string_view(buf, n));
  }
  return scanner.finish();
}

}  // namespace vesk
