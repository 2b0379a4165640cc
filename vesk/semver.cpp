#include "vesk/semver.h"

#include <algorithm>

namespace vesk {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), is_digit);
}

bool valid_numeric(std::string_view s) {
  return !s.empty() && all_digits(s) && (s.size() == 1 || s.front() != '0');
}

// Dot-separated identifiers; numeric pre-release identifiers may not have
// leading zeros, build identifiers may.
bool valid_identifiers(std::string_view s, bool numeric_rule) {
  if (s.empty()) return false;
  size_t start = 0;
  while (true) {
    const size_t dot = s.find('.', start);
    const std::string_view id =
        s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char)) return false;
    if (numeric_rule && all_digits(id) && id.size() > 1 && id.front() == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Numbers without leading zeros: the longer one is larger, equal lengths
// compare as text.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

std::string_view next_identifier(std::string_view& rest) {
  const size_t dot = rest.find('.');
  std::string_view id = rest.substr(0, dot);
  rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
  return id;
}

}  // namespace

std::optional<Semver> parse_semver(std::string_view text) {
  Semver v;
  v.text = text;
  std::string_view rest = text;
  const size_t plus = rest.find('+');
  if (plus != std::string_view::npos) {
    v.build = rest.substr(plus + 1);
    if (!valid_identifiers(v.build, false)) return std::nullopt;
    rest = rest.substr(0, plus);
  }
  const size_t dash = rest.find('-');
  if (dash != std::string_view::npos) {
    v.prerelease = rest.substr(dash + 1);
    if (!valid_identifiers(v.prerelease, true)) return std::nullopt;
    rest = rest.substr(0, dash);
  }
  const size_t d1 = rest.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  const size_t d2 = rest.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  v.major = rest.substr(0, d1);
  v.minor = rest.substr(d1 + 1, d2 - d1 - 1);
  v.patch = rest.substr(d2 + 1);
  if (!valid_numeric(v.major) || !valid_numeric(v.minor) || !valid_numeric(v.patch)) {
    return std::nullopt;
  }
  return v;
}

std::strong_ordering compare_precedence(const Semver& a, const Semver& b) {
  if (auto c = compare_numeric(a.major, b.major); c != 0) return c;
  if (auto c = compare_numeric(a.minor, b.minor); c != 0) return c;
  if (auto c = compare_numeric(a.patch, b.patch); c != 0) return c;
  if (a.prerelease.empty() || b.prerelease.empty()) {
    // A release outranks any of its pre-releases.
    return a.prerelease.empty() <=> b.prerelease.empty();
  }
  std::string_view ra = a.prerelease;
  std::string_view rb = b.prerelease;
  while (!ra.empty() && !rb.empty()) {
    const std::string_view ia = next_identifier(ra);
    const std::string_view ib = next_identifier(rb);
    const bool na = all_digits(ia);
    const bool nb = all_digits(ib);
    std::strong_ordering c = std::strong_ordering::equal;
    if (na && nb) {
      c = compare_numeric(ia, ib);
    } else if (na != nb) {
      // Numeric identifiers sort before alphanumeric ones.
      c = na ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      c = ia.compare(ib) <=> 0;
    }
    if (c != 0) return c;
  }
  // All shared identifiers equal: the longer list is larger.
  return !ra.empty() <=> !rb.empty();
}

}  // namespace vesk
