#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "vesk/platform.h"

namespace vesk {

inline constexpr std::string_view kSpoolFileName = "spool.db";
inline constexpr std::string_view kVersionChangeSender = "version-change";
// A few seconds at most: the host waits for the hook, and a spool that stays
// locked longer only postpones the announcement to a later turn.
inline constexpr int kSpoolBusyTimeoutMs = 2000;

struct VersionChangeMessage {
  std::string body;
  std::string old_version;
  std::string new_version;
  // The token of the sentinel this announcement moves on from. When not
  // empty, a mark (token, new version) is stored with the row in the same
  // transaction, so that a run interrupted between the commit and the
  // sentinel's rename is recognised by the next run instead of repeated.
  std::string sentinel_token;
};

enum class EnqueueOutcome {
  kQueued,         // a new row was committed
  kAlreadyQueued,  // a row for this very sentinel and version was committed before
};

// Queues one version-change row into <perch_dir>/spool.db, creating the
// database and its tables when absent, in one BEGIN IMMEDIATE transaction that
// is durable on disk when this returns. The caller holds the sidecar lock.
// Errors are returned as text (the SQLite message and the path); nothing is
// committed then.
std::expected<EnqueueOutcome, std::string> enqueue_version_change(
    const std::string& perch_dir, const VersionChangeMessage& message,
    int busy_timeout_ms = kSpoolBusyTimeoutMs);

// Whether enqueue_version_change(perch_dir, ...) could write, asked without
// writing (platform.h's probes): the spool and its write-ahead log are opened
// for writing, or created in the perch directory.
std::expected<void, WriteRefusal> probe_spool(const std::string& perch_dir);

}  // namespace vesk
