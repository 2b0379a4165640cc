// The log a stand-in keeps of its runs: for each run, what it was given (its
// arguments, environment, standard input, the files of its home) and what it
// made of it (what it printed, its exit, the bodies it queued). One record is
// appended per run in a single write, as tagged byte strings, so any bytes fit.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace faults {

struct Field {
  std::string tag;
  std::string data;
};

// One run. Tags repeat (arg, env, dir, file ...) and keep their order.
class Record {
 public:
  void add(std::string tag, std::string data) {
    fields_.push_back({std::move(tag), std::move(data)});
  }
  const std::vector<Field>& fields() const { return fields_; }
  // Every value of the tag, in order.
  std::vector<std::string> all(std::string_view tag) const;
  // The first value of the tag, or nullptr.
  const std::string* find(std::string_view tag) const;
  // The first value, or the empty text.
  std::string get(std::string_view tag) const;

 private:
  std::vector<Field> fields_;
};

std::string encode(const Record& record);
std::expected<std::vector<Record>, std::string> decode_log(std::string_view log);

}  // namespace faults
