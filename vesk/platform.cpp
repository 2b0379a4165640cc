/*
 * Holds what both systems share: joining paths, naming temporary files, printing bytes as hex,
 * moving a lock and waiting for one. Each system's lock function passes poll_lock a callback that
 * makes one attempt without blocking; poll_lock repeats it, sleeping in pause_and_grow between
 * attempts.
 */
#include "vesk/platform.h"

#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace vesk {

std::string join_path(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out.append(dir);
  if (!is_path_separator(out.back())) {
    out.push_back(static_cast<char>(std::filesystem::path::preferred_separator));
  }
  out.append(name);
  return out;
}

std::string temporary_name_prefix(std::string_view name) {
  return fmt::format(".{}.tmp-", name);
}

// Assigning a lock to itself keeps it: `old` takes the handle and leaves -1 here, then the swap
// hands it back.
FileLock& FileLock::operator=(FileLock&& other) noexcept {
  // The old lock goes with `old`.
  FileLock old(std::move(other));
  std::swap(handle_, old.handle_);
  return *this;
}

std::string hex_text(const unsigned char* bytes, size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(2 * size, '0');
  for (size_t i = 0; i < size; ++i) {
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 0xF];
  }
  return out;
}

std::expected<void, std::string> poll_lock(
    const std::string& path, int timeout_ms,
    const std::function<std::expected<bool, std::string>()>& attempt) {
  // Attempts that fail at once, with a growing pause: a waiting lock call
  // could wait without end behind a stuck process, and the host's hook has a
  // deadline.
  long waited_us = 0;
  long pause_us = 200;
  while (true) {
    const auto taken = attempt();
    if (!taken) return std::unexpected(fmt::format("cannot lock {}: {}", path, taken.error()));
    if (*taken) return {};
    // Tested after an attempt, so a timeout of 0 still tries once. Only the requested pauses are
    // counted. With 1 ms, attempts come at 0, 200, 600 and 1400 counted microseconds, and the
    // fourth failure gives up.
    if (waited_us >= static_cast<long>(timeout_ms) * 1000) {
      return std::unexpected(
          fmt::format("lock {} still held by another process after {} ms", path, timeout_ms));
    }
    waited_us += pause_us;
    pause_us = pause_and_grow(pause_us);
  }
}

long pause_and_grow(long pause_us) {
  std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
  return pause_us < 20000 ? pause_us * 2 : 20000;
}

}  // namespace vesk
