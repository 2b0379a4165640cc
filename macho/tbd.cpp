#include "macho/tbd.h"

#include <vector>

namespace macho {
namespace {

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// "[ a, 'b$c', d ]" as its items, quotes removed.
std::vector<std::string> list_items(std::string_view list) {
  std::vector<std::string> items;
  list = trim(list);
  if (list.starts_with('[')) list.remove_prefix(1);
  if (list.ends_with(']')) list.remove_suffix(1);
  std::string item;
  bool quoted = false;
  auto flush = [&] {
    const std::string_view text = trim(item);
    if (!text.empty()) items.emplace_back(text);
    item.clear();
  };
  for (const char c : list) {
    if (c == '\'') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      flush();
    } else if (c != '\n') {
      item += c;
    }
  }
  flush();
  return items;
}

// A list value is complete once its closing bracket is outside quotes.
bool list_closed(std::string_view value) {
  bool quoted = false;
  for (const char c : value) {
    if (c == '\'') quoted = !quoted;
    if (c == ']' && !quoted) return true;
  }
  return false;
}

bool is_symbol_key(std::string_view key) {
  return key == "symbols" || key == "weak-symbols" || key == "thread-local-symbols";
}

}  // namespace

std::expected<std::set<std::string>, std::string> tbd_exports(std::string_view stub,
                                                              std::string_view target) {
  std::set<std::string> exports;
  bool target_seen = false;

  // The entry being read: its targets and symbols, taken once it ends.
  bool in_exports = false;
  bool entry_for_target = false;
  std::vector<std::string> entry_symbols;
  auto end_entry = [&] {
    if (entry_for_target) exports.insert(entry_symbols.begin(), entry_symbols.end());
    entry_for_target = false;
    entry_symbols.clear();
  };

  std::string key;
  std::string value;  // a list still open across lines
  auto take = [&](std::string_view name, std::string_view text) {
    if (!in_exports) return;
    if (name == "targets") {
      for (const std::string& t : list_items(text)) {
        if (t == target) entry_for_target = target_seen = true;
      }
    } else if (is_symbol_key(name)) {
      for (std::string& symbol : list_items(text)) entry_symbols.push_back(std::move(symbol));
    }
  };

  std::size_t at = 0;
  while (at < stub.size()) {
    const std::size_t end = std::min(stub.find('\n', at), stub.size());
    std::string_view line = stub.substr(at, end - at);
    at = end + 1;
    if (!key.empty()) {
      value += '\n';
      value += line;
      if (list_closed(value)) {
        take(key, value);
        key.clear();
      }
      continue;
    }
    if (line.starts_with("---") || line.starts_with("...")) {
      end_entry();
      in_exports = false;
      continue;
    }
    const bool top_level = !line.empty() && line[0] != ' ' && line[0] != '-';
    std::string_view body = trim(line);
    if (body.empty() || body.starts_with('#')) continue;
    if (top_level) {
      end_entry();
      in_exports = body.starts_with("exports:") || body.starts_with("reexports:");
    } else if (body.starts_with("- ")) {
      end_entry();
      body = trim(body.substr(2));
    }
    const auto colon = body.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = trim(body.substr(0, colon));
    const std::string_view rest = trim(body.substr(colon + 1));
    if (rest.starts_with('[') && !list_closed(rest)) {
      key = name;
      value = rest;
      continue;
    }
    take(name, rest);
  }
  end_entry();
  if (!target_seen) return std::unexpected("the stub exports nothing for " + std::string(target));
  return exports;
}

}  // namespace macho
