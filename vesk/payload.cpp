#include "vesk/payload.h"

#include <algorithm>
#include <iterator>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vesk/problems.h"

namespace vesk {
namespace {

// The JSON parser keeps every byte of the token it is reading, and the
// bytes between tokens too, so a long string, number or run of brackets
// would be held whole. This filter sits between standard input and the
// parser and hands it a shortened but equivalent text: only the top-level
// members, string values cut at kKeptStringBytes, numbers at kKeptNumberBytes,
// runs of white space to one byte, and each nested value reduced to its
// brackets ("[]", "{}"). Cuts fall only where the shortened text stays valid
// JSON, so errors the parser sees are errors of the payload. The skipped
// parts themselves are not checked.
constexpr size_t kKeptStringBytes = 1024;
constexpr size_t kKeptNumberBytes = 64;
constexpr size_t kBufferBytes = 64 * 1024;

bool is_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}
bool is_number_byte(unsigned char c) {
  return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Filter {
 public:
  // `refill` yields the next raw bytes, or an empty view at the end.
  explicit Filter(std::function<std::string_view()> refill) : refill_(std::move(refill)) {}

  // The next byte for the parser; false at the end of the (shortened) text.
  bool next(char& out) {
    if (done_) return false;
    for (;;) {
      if (pos_ == raw_.size()) {
        raw_ = refill_();
        pos_ = 0;
        if (raw_.empty()) return false;
      }
      if (skipping_string_body()) {
        const auto* begin = raw_.data() + pos_;
        const auto* end = raw_.data() + raw_.size();
        const auto* stop = std::find_if(begin, end, [](char c) { return c == '"' || c == '\\'; });
        consumed_ += static_cast<size_t>(stop - begin);
        pos_ += static_cast<size_t>(stop - begin);
        if (pos_ == raw_.size()) continue;
      }
      const auto c = static_cast<unsigned char>(raw_[pos_++]);
      ++consumed_;
      const bool keep = step(c);
      if (keep) {
        out = static_cast<char>(c);
        return true;
      }
      if (done_) return false;
    }
  }

  bool not_an_object() const { return not_an_object_; }
  bool saw_content() const { return saw_content_; }
  // Whether the string the parser has just read was cut short.
  bool last_string_cut() const { return string_cut_; }
  // Raw bytes taken from the source so far.
  size_t consumed() const { return consumed_; }

 private:
  enum class InString { kNo, kYes, kEscape, kHex };

  bool skipping_string_body() const {
    return in_string_ == InString::kYes && (depth_ != 1 || dropping_string_);
  }

  bool step(unsigned char c) {
    if (in_string_ != InString::kNo) return string_step(c);
    if (depth_ == 0) {
      if (is_space(c)) return false;
      saw_content_ = true;
      if (c == '{') {
        depth_ = 1;
        return true;
      }
      not_an_object_ = true;
      done_ = true;
      return false;
    }
    if (depth_ >= 2) return nested_step(c);
    if (is_space(c)) {
      number_run_ = 0;
      dropping_number_ = false;
      if (space_run_) return false;
      space_run_ = true;
      return true;
    }
    space_run_ = false;
    if (is_number_byte(c)) {
      if (dropping_number_) return false;
      // Only after a digit: every prefix of a number that ends in one is a
      // number itself.
      if (number_run_ >= kKeptNumberBytes && last_was_digit_) {
        dropping_number_ = true;
        return false;
      }
      ++number_run_;
      last_was_digit_ = is_digit(c);
      return true;
    }
    number_run_ = 0;
    dropping_number_ = false;
    switch (c) {
      case '"':
        in_string_ = InString::kYes;
        string_bytes_ = 0;
        dropping_string_ = false;
        string_cut_ = false;
        after_high_surrogate_ = false;
        return true;
      case '{':
      case '[':
        depth_ = 2;
        return true;
      case '}':
        depth_ = 0;
        done_ = true;
        return true;
      default:
        return true;
    }
  }

  // Inside a nested value only the brackets count, and strings, whose
  // brackets do not.
  bool nested_step(unsigned char c) {
    switch (c) {
      case '"':
        in_string_ = InString::kYes;
        return false;
      case '{':
      case '[':
        ++depth_;
        return false;
      case '}':
      case ']':
        return --depth_ == 1;
      default:
        return false;
    }
  }

  bool string_step(unsigned char c) {
    bool keep = depth_ == 1 && !dropping_string_;
    switch (in_string_) {
      case InString::kNo:
        break;
      case InString::kYes:
        if (c == '"') {
          in_string_ = InString::kNo;
          return depth_ == 1;
        }
        // Cut between characters only: never inside a UTF-8 sequence, an
        // escape, or a surrogate pair.
        if (keep && string_bytes_ >= kKeptStringBytes && (c & 0xC0) != 0x80 &&
            !(c == '\\' && after_high_surrogate_)) {
          dropping_string_ = true;
          string_cut_ = true;
          keep = false;
        }
        if (c == '\\') {
          in_string_ = InString::kEscape;
        } else {
          after_high_surrogate_ = false;
        }
        break;
      case InString::kEscape:
        if (c == 'u') {
          in_string_ = InString::kHex;
          hex_left_ = 4;
          hex_ = 0;
        } else {
          in_string_ = InString::kYes;
          after_high_surrogate_ = false;
        }
        break;
      case InString::kHex: {
        const int v = hex_value(c);
        if (v < 0) {
          // Not an escape after all; the parser reports it.
          in_string_ = InString::kYes;
          return string_step(c);
        }
        hex_ = hex_ * 16 + static_cast<unsigned>(v);
        if (--hex_left_ == 0) {
          in_string_ = InString::kYes;
          after_high_surrogate_ = hex_ >= 0xD800 && hex_ <= 0xDBFF;
        }
        break;
      }
    }
    if (keep) ++string_bytes_;
    return keep;
  }

  std::function<std::string_view()> refill_;
  std::string_view raw_;
  size_t pos_ = 0;
  size_t consumed_ = 0;
  size_t depth_ = 0;
  bool done_ = false;
  bool not_an_object_ = false;
  bool saw_content_ = false;
  bool space_run_ = false;
  size_t number_run_ = 0;
  bool dropping_number_ = false;
  bool last_was_digit_ = false;
  InString in_string_ = InString::kNo;
  size_t string_bytes_ = 0;
  bool dropping_string_ = false;
  bool string_cut_ = false;
  bool after_high_surrogate_ = false;
  int hex_left_ = 0;
  unsigned hex_ = 0;
};

// The parser's view of the filter: an input iterator that pulls one byte per
// step, so the filter's state always describes the token just read.
class FilterIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  FilterIterator() = default;  // the end
  explicit FilterIterator(Filter* filter) : filter_(filter) {}

  reference operator*() const { return current_; }
  FilterIterator& operator++() {
    loaded_ = false;
    return *this;
  }
  FilterIterator operator++(int) {
    FilterIterator before = *this;
    ++*this;
    return before;
  }
  // Only ever compared with the end.
  bool operator==(const FilterIterator& end) const {
    (void)end;
    return at_end();
  }

 private:
  bool at_end() const {
    if (filter_ == nullptr) return true;
    if (!loaded_) {
      loaded_ = true;
      ended_ = !filter_->next(current_);
    }
    return ended_;
  }

  Filter* filter_ = nullptr;
  mutable char current_ = 0;
  mutable bool loaded_ = false;
  mutable bool ended_ = false;
};

// Picks the three members out of the top-level object; the filter has already
// reduced nested values to empty ones. A later member of the same name wins,
// as in a parsed document.
class Members : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit Members(const Filter& filter) : filter_(filter) {}

  bool null() override { return scalar(); }
  bool boolean(bool value) override {
    if (depth_ == 1 && key_ == Key::kActive) active_ = value;
    return scalar();
  }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t& value) override {
    if (depth_ == 1 && (key_ == Key::kSession || key_ == Key::kEvent)) {
      std::optional<std::string>& kept = key_ == Key::kSession ? session_ : event_;
      if (!value.empty() && !filter_.last_string_cut()) kept = std::move(value);
      key_ = Key::kOther;  // consumed, so scalar() below leaves it
      return true;
    }
    return scalar();
  }
  bool binary(binary_t&) override { return scalar(); }
  bool start_object(std::size_t) override { return open(); }
  bool end_object() override {
    if (--depth_ == 0) closed_ = true;
    return true;
  }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& name) override {
    if (depth_ != 1) return true;
    key_ = Key::kOther;
    if (filter_.last_string_cut()) return true;
    if (name == "session_id") {
      key_ = Key::kSession;
      session_.reset();
    } else if (name == "stop_hook_active") {
      key_ = Key::kActive;
      active_ = false;
    } else if (name == "hook_event_name") {
      key_ = Key::kEvent;
      event_.reset();
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  bool closed() const { return closed_; }
  std::optional<std::string> take_session() { return std::move(session_); }
  std::optional<std::string> take_event() { return std::move(event_); }
  bool active() const { return active_; }

 private:
  enum class Key { kOther, kSession, kActive, kEvent };

  bool scalar() { return true; }
  bool open() {
    ++depth_;
    return true;
  }

  const Filter& filter_;
  size_t depth_ = 0;
  Key key_ = Key::kOther;
  std::optional<std::string> session_;
  std::optional<std::string> event_;
  bool active_ = false;
  bool closed_ = false;
};

// Runs the filter and the parser over whatever `refill` yields;
// `source_failure` says whether the source gave out (a timeout, an error)
// rather than ended.
HookPayload parse_filtered(const std::function<std::string_view()>& refill,
                           const std::function<std::optional<PayloadEnding>()>& source_failure) {
  Filter filter(refill);
  Members members(filter);
  HookPayload payload;
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(FilterIterator(&filter), FilterIterator(), &members,
                                       nlohmann::json::input_format_t::json, /*strict=*/false);
  } catch (const std::exception&) {
    parsed = false;  // out of memory and the like: no session
  }
  payload.bytes_read = filter.consumed();
  if (parsed && members.closed()) {
    payload.ending = PayloadEnding::kObject;
    payload.session_id = members.take_session();
    payload.stop_hook_active = members.active();
    payload.event = members.take_event();
    return payload;
  }
  if (filter.not_an_object()) {
    payload.ending = PayloadEnding::kNotAnObject;
  } else if (const auto failure = source_failure()) {
    payload.ending = *failure;
  } else {
    payload.ending = filter.saw_content() ? PayloadEnding::kMalformed : PayloadEnding::kEmpty;
  }
  return payload;
}

}  // namespace

HookPayload parse_payload(std::string_view text) {
  bool given = false;
  return parse_filtered(
      [&]() -> std::string_view {
        if (given) return {};
        given = true;
        return text;
      },
      [] { return std::optional<PayloadEnding>(); });
}

HookPayload read_payload(const ReadChunk& read, PayloadLimits limits) {
  // Not zeroed: a small payload touches one page of it, not sixteen.
  const auto buffer = std::make_unique_for_overwrite<char[]>(kBufferBytes);
  const auto start = Clock::now();
  auto last_data = start;
  std::optional<PayloadEnding> failure;
  return parse_filtered(
      [&]() -> std::string_view {
        if (failure) return {};
        const auto deadline = std::min(last_data + limits.idle, start + limits.total);
        const StdinRead r = read(buffer.get(), kBufferBytes, deadline);
        switch (r.status) {
          case StdinRead::Status::kData:
            last_data = Clock::now();
            return std::string_view(buffer.get(), std::min(r.bytes, kBufferBytes));
          case StdinRead::Status::kEnd:
            return {};
          case StdinRead::Status::kTimedOut:
            failure = PayloadEnding::kTimedOut;
            return {};
          case StdinRead::Status::kError:
            failure = PayloadEnding::kReadError;
            return {};
        }
        return {};
      },
      [&] { return failure; });
}

std::string describe_payload_problem(const HookPayload& payload, PayloadLimits limits) {
  constexpr std::string_view kRemedy = problems::kPayloadRemedy;
  switch (payload.ending) {
    case PayloadEnding::kObject:
      return {};
    case PayloadEnding::kEmpty:
      return fmt::format("no payload on standard input{}", kRemedy);
    case PayloadEnding::kNotAnObject:
      return fmt::format("the payload on standard input is not a JSON object{}", kRemedy);
    case PayloadEnding::kMalformed:
      return fmt::format("the payload on standard input is not valid JSON (broke off at byte {}){}",
                         payload.bytes_read, kRemedy);
    case PayloadEnding::kTimedOut:
      return fmt::format(
          "standard input stopped after {} bytes without ending the payload; gave up after {} ms "
          "without data or {} ms in all{}",
          payload.bytes_read, limits.idle.count(), limits.total.count(), kRemedy);
    case PayloadEnding::kReadError:
      return fmt::format("cannot read standard input (after {} bytes){}", payload.bytes_read,
                         kRemedy);
  }
  return {};
}

}  // namespace vesk
