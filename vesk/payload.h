#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vesk/host_io.h"

namespace vesk {

// How the payload on standard input ended.
enum class PayloadEnding {
  kObject,       // a JSON object, closed; anything after its closing brace is not read
  kEmpty,        // nothing but white space before the end of input
  kNotAnObject,  // an array, a string, a number, or not JSON from the first byte
  kMalformed,    // began as an object, but broke off or turned invalid
  kTimedOut,     // the writer stopped sending without closing
  kReadError,
};

// The host's Stop-hook payload, as far as vesk needs it. Only a closed
// object yields a session or an active stop hook.
struct HookPayload {
  std::optional<std::string> session_id;  // present only as a non-empty JSON string
  bool stop_hook_active = false;          // only the JSON value true counts
  // hook_event_name, as a bare `vesk` needs it to tell a Stop payload from
  // any other; present only as a non-empty JSON string of at most a KiB.
  std::optional<std::string> event;
  PayloadEnding ending = PayloadEnding::kEmpty;
  size_t bytes_read = 0;  // of standard input, up to the object's end or the failure
};

// How long a payload may take: the wait for each next piece, and the whole.
// Both stay far below the host's hook timeout.
struct PayloadLimits {
  std::chrono::milliseconds idle{3000};
  std::chrono::milliseconds total{10000};
};

// Reads a payload of any size from `read` (read_stdin, or a stand-in), in
// memory that does not grow with it: only the top-level members are parsed,
// the first KiB of each string value is looked at and the rest skipped,
// and nested values are skipped whole. Never throws.
using ReadChunk = std::function<StdinRead(char* buf, size_t size, Clock::time_point deadline)>;
HookPayload read_payload(const ReadChunk& read, PayloadLimits limits = {});

// The same for a payload already in memory. Never throws.
HookPayload parse_payload(std::string_view text);

// One line on what kept the payload from naming a session, for standard
// error and the log; empty for a closed object.
std::string describe_payload_problem(const HookPayload& payload, PayloadLimits limits = {});

}  // namespace vesk
