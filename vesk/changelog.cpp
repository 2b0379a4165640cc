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

// One key per version text: the precedence key, and the build metadata,
// which precedence leaves out but which makes a release of its own.
uint64_t release_key(const LooseVersion& v) {
  uint64_t h = loose_version_key(v);
  for (const char c : v.build) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;  // FNV-1a, as loose_version_key
  }
  return h;
}

bool same_text(const LooseVersion& v, const LooseVersion& target) {
  return compare_loose(v, target) == 0 && v.build == target.build;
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
    below_heading_ = false;
    return;
  }
  const std::string_view s = line.substr(indent);
  if (only_blanks(s)) return;
  const bool below_heading = below_heading_;
  below_heading_ = false;
  const char c = s[0];

  if (fence_char_ != 0) {
    // Only the same character closes a fence, at least as many of it, and
    // nothing but blanks after.
    const size_t n = run_of(s, fence_char_);
    if (n >= fence_length_ && only_blanks(s.substr(n))) fence_char_ = 0;
    return;
  }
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
      on_heading(trim_blanks(s.substr(level)), static_cast<int>(level));
      below_heading_ = true;
      return;
    }
  } else if ((c == '=' || c == '-') && only_run(s, c)) {
    // An underline makes the line above a heading when that is a
    // paragraph's line; otherwise it is a rule or text and titles nothing.
    if (!title.empty()) {
      on_heading(title, c == '=' ? 1 : 2);
      below_heading_ = true;
    }
    return;
  }
  // A paragraph's line.
  const std::string_view text = trim_blanks(s);
  if (below_heading) on_line_below_heading(text);
  previous_ = text;
}

namespace {

// Lists every entry; repeated versions are listed again. Entries of
// headings that name a product stay only where every release heading names
// the same one.
class EntryLister : public ChangelogReader {
 public:
  std::vector<ChangelogEntry> finish() {
    ChangelogReader::finish();
    std::vector<ChangelogEntry> out;
    const bool one_product = !saw_plain_ && !products_differ_ && !product_.empty();
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (named_[i] == one_product) out.push_back(std::move(entries_[i]));
    }
    return out;
  }

 private:
  std::vector<ChangelogEntry> entries_;
  std::vector<bool> named_;  // whether entries_[i]'s heading names a product
  std::string product_;
  bool products_differ_ = false;
  bool saw_plain_ = false;
  size_t undated_from_ = SIZE_MAX;  // the last heading's entries, while they lack a date
  LooseVersion scratch_;

  void on_heading(std::string_view text, int level) override {
    undated_from_ = SIZE_MAX;
    const size_t first = entries_.size();
    const auto heading =
        visit_release_versions(text, level, scratch_, [&](const LooseVersion&, auto spelled, auto) {
          if (spelled.front() == 'v' || spelled.front() == 'V') spelled.remove_prefix(1);
          entries_.push_back({std::string(spelled), {}, false, level});
        });
    if (!heading) return;
    const bool named = !heading->product.empty();
    named_.resize(entries_.size(), named);
    if (!named) {
      saw_plain_ = true;
    } else if (product_.empty()) {
      product_ = heading->product;
    } else if (product_ != heading->product) {
      products_differ_ = true;
    }
    const std::string date = find_changelog_date(heading->rest).value_or("");
    const bool yanked = mentions_yanked(heading->rest);
    for (size_t i = first; i < entries_.size(); ++i) {
      entries_[i].date = date;
      entries_[i].yanked = yanked;
    }
    if (date.empty()) undated_from_ = first;
  }

  void on_line_below_heading(std::string_view line) override {
    if (undated_from_ == SIZE_MAX) return;
    if (const auto date = find_date_line(line)) {
      for (size_t i = undated_from_; i < entries_.size(); ++i) entries_[i].date = *date;
    }
    undated_from_ = SIZE_MAX;
  }
};

}  // namespace

std::vector<ChangelogEntry> parse_changelog(std::string_view text) {
  EntryLister lister;
  lister.feed(text);
  return lister.finish();
}

bool DistinctVersions::first_sight(uint64_t key) {
  if (key == 0) key = 1;
  if (count_ >= kMaxDistinct) return true;
  if (2 * (count_ + 1) > slots_.size()) {
    std::vector<uint64_t> bigger(std::max<size_t>(64, 2 * slots_.size()), 0);
    for (const uint64_t k : slots_) {
      if (k == 0) continue;
      size_t i = k & (bigger.size() - 1);
      while (bigger[i] != 0) i = (i + 1) & (bigger.size() - 1);
      bigger[i] = k;
    }
    slots_.swap(bigger);
  }
  size_t i = key & (slots_.size() - 1);
  while (slots_[i] != 0) {
    if (slots_[i] == key) return false;
    i = (i + 1) & (slots_.size() - 1);
  }
  slots_[i] = key;
  ++count_;
  return true;
}

ChangelogScanner::ChangelogScanner(std::string_view old_version, std::string_view new_version)
    : old_text_(old_version), new_text_(new_version) {
  const auto o = parse_loose_version(old_text_);
  const auto n = parse_loose_version(new_text_);
  versions_valid_ = o.has_value() && n.has_value();
  if (versions_valid_) {
    old_ = *o;
    new_ = *n;
  }
}

void ChangelogScanner::on_heading(std::string_view text, int level) {
  below_ = {};
  if (!versions_valid_) return;
  Wanted wanted;
  const auto heading = visit_release_versions(
      text, level, scratch_, [&](const LooseVersion& v, auto, std::string_view product) {
        Tally& tally = product.empty() ? plain_ : named_;
        wanted.tally = &tally;
        const auto to_old = compare_loose(v, old_);
        const auto to_new = compare_loose(v, new_);
        if (to_old > 0 && to_new <= 0 && tally.seen.first_sight(release_key(v))) {
          ++tally.summary.entries_in_range;
        }
        wanted.old_date = wanted.old_date || to_old == 0;
        wanted.new_date = wanted.new_date || to_new == 0;
        wanted.old_exact = wanted.old_exact || same_text(v, old_);
        wanted.new_exact = wanted.new_exact || same_text(v, new_);
      });
  if (!heading) return;
  if (heading->product.empty()) {
    saw_plain_release_ = true;
  } else if (product_.empty()) {
    product_ = heading->product;
  } else if (product_ != heading->product) {
    products_differ_ = true;
  }
  // The first heading of a version that gives a date gives it, and the very
  // version text before one equal to it only by precedence ("3.1.0+2" for
  // 3.1.0): changelogs list the newest first, and a repeated heading further
  // down is more likely a mistake.
  const Tally& t = *wanted.tally;
  wanted.old_date =
      wanted.old_date && (!t.summary.old_date || (wanted.old_exact && !t.old_date_exact));
  wanted.new_date =
      wanted.new_date && (!t.summary.new_date || (wanted.new_exact && !t.new_date_exact));
  if (!wanted.old_date && !wanted.new_date) return;
  if (auto date = find_changelog_date(heading->rest)) {
    take_date(wanted, *date);
  } else {
    below_ = wanted;  // the date may be on the line below ("_2026-06-08_")
  }
}

void ChangelogScanner::on_line_below_heading(std::string_view line) {
  const Wanted wanted = below_;
  below_ = {};
  if (wanted.tally == nullptr) return;
  if (const auto date = find_date_line(line)) take_date(wanted, *date);
}

void ChangelogScanner::take_date(const Wanted& wanted, const std::string& date) {
  Tally& t = *wanted.tally;
  if (wanted.old_date) {
    t.summary.old_date = date;
    t.old_date_exact = wanted.old_exact;
  }
  if (wanted.new_date) {
    t.summary.new_date = date;
    t.new_date_exact = wanted.new_exact;
  }
}

ChangelogSummary ChangelogScanner::finish() {
  ChangelogReader::finish();
  const bool one_product = !saw_plain_release_ && !products_differ_ && !product_.empty();
  return one_product ? named_.summary : plain_.summary;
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
