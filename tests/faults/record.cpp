/*
 * Turns run records into a byte log and back, and looks fields up by tag. Lengths, not separators,
 * mark where data ends, so newlines and spaces inside a value survive the round trip.
 */
#include "tests/faults/record.h"

#include <charconv>

#include <fmt/format.h>

namespace faults {

std::vector<std::string> Record::all(std::string_view tag) const {
  std::vector<std::string> values;
  for (const auto& field : fields_)
    if (field.tag == tag) values.push_back(field.data);
  return values;
}

const std::string* Record::find(std::string_view tag) const {
  for (const auto& field : fields_)
    if (field.tag == tag) return &field.data;
  return nullptr;
}

std::string Record::get(std::string_view tag) const {
  // Absent and present-but-empty fields look the same here; use find to tell them apart.
  const std::string* value = find(tag);
  return value ? *value : std::string();
}

// Each field is "TAG LENGTH\n" followed by LENGTH bytes and "\n"; a record
// ends with the field "end".
std::string encode(const Record& record) {
  std::string text;
  for (const auto& field : record.fields())
    text += fmt::format("{} {}\n", field.tag, field.data.size()) + field.data + "\n";
  text += "end 0\n\n";
  return text;
}

std::expected<std::vector<Record>, std::string> decode_log(std::string_view log) {
  std::vector<Record> records;
  Record current;
  std::size_t at = 0;
  while (at < log.size()) {
    const std::size_t line_end = log.find('\n', at);
    const std::size_t space = log.find(' ', at);
    // A header with no space would match one in later data, so a space past the line's end is
    // rejected too.
    if (line_end == std::string_view::npos || space == std::string_view::npos || space > line_end)
      return std::unexpected(fmt::format("bad field header at byte {}", at));
    std::string tag(log.substr(at, space - at));
    std::size_t length = 0;
    const auto digits = log.substr(space + 1, line_end - space - 1);
    if (std::from_chars(digits.data(), digits.data() + digits.size(), length).ec != std::errc())
      return std::unexpected(fmt::format("bad field length at byte {}", at));
    at = line_end + 1;
    // The extra 1 is the closing newline. For "arg 2\nhi\n", data starts at 6, the newline is at
    // 8, and the next field begins at 9.
    if (at + length + 1 > log.size() || log[at + length] != '\n')
      return std::unexpected(fmt::format("field {} cut short at byte {}", tag, at));
    std::string data(log.substr(at, length));
    at += length + 1;
    if (tag == "end") {
      records.push_back(std::move(current));
      // Reset explicitly, because a moved-from record has no promised contents.
      current = Record();
    } else {
      current.add(std::move(tag), std::move(data));
    }
  }
  // Fields after the last "end" mean a truncated log; an empty log gives no records.
  if (!current.fields().empty()) return std::unexpected("last record has no end");
  return records;
}

}  // namespace faults
