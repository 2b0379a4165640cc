#include "vesk/loose_version.h"

#include <algorithm>

#include "vesk/ascii.h"

namespace vesk {
namespace {

bool is_alnum(char c) {
  return is_ascii_digit(c) || is_ascii_letter(c);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return ascii_lower(x) == y; });
}

std::string_view without_leading_zeros(std::string_view digits) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  return digits;
}

// The one spelling of the pre-release words that PEP 440 and RubyGems treat
// as the same, so that "1.0.0rc1" and "1.0.0-rc.1" are one version.
std::string_view canonical_word(std::string_view word) {
  static constexpr std::string_view kWords[][2] = {
      {"a", "alpha"}, {"alpha", "alpha"}, {"b", "beta"},     {"beta", "beta"}, {"c", "rc"},
      {"rc", "rc"},   {"pre", "rc"},      {"preview", "rc"}, {"dev", "dev"},   {"post", "post"},
  };
  for (const auto& w : kWords) {
    if (equals_ignoring_case(word, w[0])) return w[1];
  }
  return word;
}

// Runs of one class: digits, or letters.
size_t run_end(std::string_view s, size_t i) {
  const bool digits = is_ascii_digit(s[i]);
  while (i < s.size() && (digits ? is_ascii_digit(s[i]) : is_ascii_letter(s[i]))) ++i;
  return i;
}

// Numbers without leading zeros: the longer one is larger. A loop rather
// than memcmp: these are a few digits, compared for every heading.
std::strong_ordering compare_numbers(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() <=> b.size();
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return a[i] <=> b[i];
  }
  return std::strong_ordering::equal;
}

std::strong_ordering compare_words(std::string_view a, std::string_view b, Spelling spelling) {
  if (spelling == Spelling::kPython) {
    a = canonical_word(a);
    b = canonical_word(b);
    // PEP 440: a development release comes before its alphas.
    const bool dev_a = a == "dev", dev_b = b == "dev";
    if (dev_a != dev_b) return dev_a ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (const char x = ascii_lower(a[i]), y = ascii_lower(b[i]); x != y) return x <=> y;
  }
  return a.size() <=> b.size();
}

// The phase and the tags that order a version: PEP 440's post-release
// leaves its "post" out of the tags, semver has no post-releases.
LooseVersion::Phase phase_of(const LooseVersion& v, Spelling spelling) {
  if (spelling == Spelling::kPython) return v.phase;
  return v.tag_count == 0 ? LooseVersion::Phase::kRelease : LooseVersion::Phase::kPre;
}

size_t first_ordering_tag(const LooseVersion& v, Spelling spelling) {
  return spelling == Spelling::kPython && v.phase == LooseVersion::Phase::kPost ? 1 : 0;
}

// The number of numbers that matter: trailing zeros past the third do not.
size_t significant_numbers(const LooseVersion& v) {
  size_t n = v.number_count;
  while (n > 3 && v.numbers[n - 1] == "0") --n;
  return n;
}

}  // namespace

size_t read_loose_version(std::string_view s, LooseVersion& out) {
  // Only the counted fields are read, so nothing else needs clearing (every
  // heading line comes here).
  out.number_count = 0;
  out.phase = LooseVersion::Phase::kRelease;
  out.tag_count = 0;
  out.build = {};
  size_t i = 0;
  if (s.size() > 1 && (s[0] == 'v' || s[0] == 'V') && is_ascii_digit(s[1])) i = 1;
  size_t numbers = 0;
  while (i < s.size() && is_ascii_digit(s[i])) {
    const size_t end = run_end(s, i);
    if (numbers < LooseVersion::kMaxNumbers) {
      out.numbers[numbers] = without_leading_zeros(s.substr(i, end - i));
    }
    ++numbers;
    i = end;
    if (i + 1 < s.size() && s[i] == '.' && is_ascii_digit(s[i + 1])) {
      ++i;
    } else {
      break;
    }
  }
  if (numbers < 2) {
    out.number_count = 0;
    return 0;
  }
  out.number_count = static_cast<uint8_t>(std::min(numbers, LooseVersion::kMaxNumbers));
  for (size_t n = out.number_count; n < 3; ++n) out.numbers[n] = "0";
  out.number_count = std::max<uint8_t>(out.number_count, 3);

  // Identifiers: a '.' or '-' before each, or none where letters meet digits.
  bool first = true;
  size_t tags = 0;
  while (i < s.size()) {
    size_t j = i;
    if (s[j] == '.' || s[j] == '-') ++j;
    if (j >= s.size() || !is_alnum(s[j])) break;
    const size_t end = run_end(s, j);
    const std::string_view id = s.substr(j, end - j);
    const bool joined = j == i;
    i = end;
    LooseVersion::Tag tag{is_ascii_digit(id[0]) ? without_leading_zeros(id) : id,
                          is_ascii_digit(id[0])};
    if (first) {
      first = false;
      const std::string_view word = tag.numeric ? std::string_view() : canonical_word(id);
      out.phase = word == "post" ? LooseVersion::Phase::kPost : LooseVersion::Phase::kPre;
      out.python_style =
          !tag.numeric && (joined || (s[j - 1] == '.' && (word == "dev" || word == "post")));
    }
    if (tags < LooseVersion::kMaxTags) out.tags[tags++] = tag;
  }
  out.tag_count = static_cast<uint8_t>(tags);
  if (i + 1 < s.size() && s[i] == '+' && is_alnum(s[i + 1])) {
    const size_t from = ++i;
    while (i < s.size() && (is_alnum(s[i]) || s[i] == '.' || s[i] == '-')) ++i;
    out.build = s.substr(from, i - from);
  }
  return i;
}

size_t read_spaced_prerelease(std::string_view s, LooseVersion& v) {
  if (v.phase != LooseVersion::Phase::kRelease || v.tag_count != 0 || !v.build.empty()) return 0;
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  if (i == 0 || i >= s.size() || !is_ascii_letter(s[i])) return 0;
  const size_t word_end = run_end(s, i);
  const std::string_view written = s.substr(i, word_end - i);
  const std::string_view word = canonical_word(written);
  // Only the words that name a pre-release, spelled out: "a" or "b" alone
  // after a blank is more likely prose.
  if (word_end - i < 2 || (word != "alpha" && word != "beta" && word != "rc")) return 0;
  size_t end = word_end;
  std::string_view number;
  size_t digits = end;
  if (digits < s.size() && s[digits] == ' ') ++digits;
  if (digits < s.size() && is_ascii_digit(s[digits])) {
    const size_t number_end = run_end(s, digits);
    // "1.3 beta 2024-01-01": a date, not the tag's number.
    const bool date_follows =
        number_end + 1 < s.size() &&
        (s[number_end] == '-' || s[number_end] == '.' || s[number_end] == '/') &&
        is_ascii_digit(s[number_end + 1]);
    if (!date_follows) {
      end = number_end;
      number = without_leading_zeros(s.substr(digits, end - digits));
    }
  }
  if (end < s.size() && is_alnum(s[end])) return 0;
  if (number.empty()) {
    // A bare word is a tag only where nothing but a date or punctuation
    // follows: "1.3 beta (2024-01-01)", not "1.3 beta testers".
    size_t next = end;
    while (next < s.size() && (s[next] == ' ' || s[next] == '\t')) ++next;
    if (next < s.size() && is_ascii_letter(s[next])) return 0;
  }
  v.phase = LooseVersion::Phase::kPre;
  v.tags[0] = {written, false};
  v.tag_count = 1;
  if (!number.empty()) v.tags[v.tag_count++] = {number, true};
  return end;
}

std::optional<LooseVersion> parse_loose_version(std::string_view text) {
  LooseVersion v;
  if (text.empty() || read_loose_version(text, v) != text.size()) return std::nullopt;
  return v;
}

std::strong_ordering compare_loose(const LooseVersion& a, const LooseVersion& b,
                                   Spelling spelling) {
  const size_t n = std::max(a.number_count, b.number_count);
  for (size_t k = 0; k < n; ++k) {
    const std::string_view x = k < a.number_count ? a.numbers[k] : "0";
    const std::string_view y = k < b.number_count ? b.numbers[k] : "0";
    if (auto c = compare_numbers(x, y); c != 0) return c;
  }
  const auto phase_a = phase_of(a, spelling), phase_b = phase_of(b, spelling);
  if (phase_a != phase_b) return phase_a <=> phase_b;
  const size_t from_a = first_ordering_tag(a, spelling), from_b = first_ordering_tag(b, spelling);
  const size_t count_a = a.tag_count - from_a, count_b = b.tag_count - from_b;
  const size_t shared = std::min(count_a, count_b);
  for (size_t k = 0; k < shared; ++k) {
    const LooseVersion::Tag& x = a.tags[from_a + k];
    const LooseVersion::Tag& y = b.tags[from_b + k];
    std::strong_ordering c = std::strong_ordering::equal;
    if (x.numeric != y.numeric) {
      c = x.numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      c = x.numeric ? compare_numbers(x.text, y.text) : compare_words(x.text, y.text, spelling);
    }
    if (c != 0) return c;
  }
  return count_a <=> count_b;
}

uint64_t loose_version_key(const LooseVersion& v, Spelling spelling) {
  // FNV-1a over a canonical spelling.
  uint64_t h = 14695981039346656037ULL;
  auto add = [&h](char c) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  };
  auto add_text = [&](std::string_view s) {
    for (const char c : s) add(ascii_lower(c));
  };
  for (size_t k = 0; k < significant_numbers(v); ++k) {
    add_text(v.numbers[k]);
    add('.');
  }
  add(static_cast<char>('0' + static_cast<int>(phase_of(v, spelling))));
  for (size_t k = first_ordering_tag(v, spelling); k < v.tag_count; ++k) {
    const LooseVersion::Tag& tag = v.tags[k];
    add(tag.numeric ? '#' : '@');
    add_text(tag.numeric || spelling == Spelling::kSemver ? tag.text : canonical_word(tag.text));
  }
  return h;
}

}  // namespace vesk
