// The Mach-O fixtures of tests/fixtures/macho/ and the few reads and writes
// that the tests make in copies of them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

namespace macho_fixture {

inline std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VESK_MACHO_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::uint32_t le32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

// Code signing's blobs are big-endian.
inline std::uint32_t be32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

inline void put_le32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// The offset of the first load command `cmd` in a fixture.
inline std::size_t command(const std::string& bytes, std::uint32_t cmd) {
  std::size_t at = 32;
  for (std::uint32_t i = 0; i < le32(bytes, 16); ++i) {
    if (le32(bytes, at) == cmd) return at;
    at += le32(bytes, at + 4);
  }
  ADD_FAILURE() << "no load command 0x" << std::hex << cmd;
  return 0;
}

}  // namespace macho_fixture
