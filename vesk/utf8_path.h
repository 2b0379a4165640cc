#pragma once

// std::filesystem paths from and to the UTF-8 texts vesk keeps inside. A
// plain std::string would be taken in the machine's code page on Windows.

#include <filesystem>
#include <string>
#include <string_view>

namespace vesk {

inline std::filesystem::path path_of_utf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string utf8_of_path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace vesk
