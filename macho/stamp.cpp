#include "macho/stamp.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>

#include <fmt/format.h>

#include "macho/check.h"
#include "macho/macho.h"
#include "macho/sha256.h"

namespace macho {
namespace {

struct Layout {
  std::uint32_t uuid = 0;
  std::optional<Range> signature;
};

std::expected<Layout, std::string> layout(std::string_view file) {
  const auto parsed = parse_macho(file);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->uuid) return std::unexpected(std::string("no LC_UUID"));
  if (parsed->code_signature) {
    if (auto hashes = read_page_hashes(file, *parsed->code_signature); !hashes) {
      return std::unexpected(hashes.error());
    }
  }
  return Layout{*parsed->uuid, parsed->code_signature};
}

}  // namespace

std::expected<Uuid, std::string> content_uuid(std::string_view file) {
  const auto where = layout(file);
  if (!where) return std::unexpected(where.error());
  // The signature is left out because it hashes the UUID's page: it follows
  // from the rest, and recomputing it after the UUID is what keeps it valid.
  std::string bytes(file);
  std::fill_n(bytes.begin() + where->uuid, 16, '\0');
  if (where->signature) bytes.erase(where->signature->offset, where->signature->size);
  const Sha256Digest digest = sha256(bytes);
  Uuid uuid;
  std::copy_n(digest.begin(), uuid.size(), uuid.begin());
  uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0f) | 0x80);
  uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3f) | 0x80);
  return uuid;
}

std::expected<Uuid, std::string> stored_uuid(std::string_view file) {
  const auto where = layout(file);
  if (!where) return std::unexpected(where.error());
  Uuid uuid;
  std::copy_n(file.begin() + where->uuid, uuid.size(), uuid.begin());
  return uuid;
}

std::expected<std::string, std::string> stamp_content_uuid(std::string_view file) {
  const auto uuid = content_uuid(file);
  if (!uuid) return std::unexpected(uuid.error());
  const Layout where = *layout(file);
  std::string out(file);
  std::copy(uuid->begin(), uuid->end(), out.begin() + where.uuid);
  if (where.signature) {
    const PageHashes hashes = *read_page_hashes(out, *where.signature);
    for (std::uint32_t i = 0; i < hashes.pages; ++i) {
      const Sha256Digest digest = page_hash(out, hashes, i);
      std::copy(digest.begin(), digest.end(),
                out.begin() + hashes.at + std::uint64_t{i} * digest.size());
    }
  }
  return out;
}

int run_stamp(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: vesk-macho-stamp FILE...\n";
    return 1;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string path = argv[i];
    auto fail = [&](const std::string& what) {
      std::cerr << "macho-stamp: " << path << ": " << what << '\n';
      status = 1;
    };
    const auto bytes = read_file(path);
    if (!bytes) {
      fail("cannot read it");
      continue;
    }
    const auto stamped = stamp_content_uuid(*bytes);
    if (!stamped) {
      fail(stamped.error());
      continue;
    }
    // Beside the file and renamed over it: a failed write leaves the old file.
    const std::string temporary = path + ".stamp";
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out.write(stamped->data(), static_cast<std::streamsize>(stamped->size()));
      out.close();
      if (!out) {
        std::remove(temporary.c_str());
        fail("cannot write " + temporary);
        continue;
      }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
      std::remove(temporary.c_str());
      fail("cannot replace it");
      continue;
    }
    const Uuid uuid = *stored_uuid(*stamped);
    std::string text;
    for (std::size_t b = 0; b < uuid.size(); ++b) {
      if (b == 4 || b == 6 || b == 8 || b == 10) text += '-';
      text += fmt::format("{:02X}", uuid[b]);
    }
    std::cout << "macho-stamp: " << path << ": LC_UUID " << text << '\n';
  }
  return status;
}

}  // namespace macho
