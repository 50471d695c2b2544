// The application's side of a password-manager import: the registry of the
// export files previewed in this run, reading and parsing a file on the
// blocking pool, and destroying it once it has been imported.
//
// An export holds every password in plain text, so a file is only committed
// or shredded after the person previewed it here, and only while it is still
// the file that was previewed: the preview notes its device, inode and the
// SHA-256 of its bytes, a commit imports only those bytes and a shred writes
// only to that inode.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "ipc/error.hpp"
#include "zelk/import/format.hpp"
#include "zelk/import/item.hpp"

namespace orvanta::import {

template <class T>
using Result = std::expected<T, ipc::UiIpcError>;

using Digest = std::array<unsigned char, 32>;

// What a preview saw of a file.
struct Seen {
  dev_t dev = 0;
  ino_t ino = 0;
  Digest sha256{};
  friend bool operator==(const Seen&, const Seen&) = default;
};

// The absolute path with every symbolic link, "." and ".." resolved
// (realpath); import_io "cannot open the file: ..." when it cannot be.
Result<std::filesystem::path> canonical(std::string_view path);

// The previewed-file registry (process-wide, in memory only). A new preview of
// a registered path replaces what was seen of it.
void remember(const std::filesystem::path& canonical, const Seen& seen);
// What the preview saw, or import_not_previewed.
Result<Seen> require_previewed(const std::filesystem::path& canonical);
void forget(const std::filesystem::path& canonical);

// None (automatic detection) for none, an empty text or "auto", all trimmed;
// bad_argument "unknown import format" for a name the engine does not know.
Result<std::optional<zelk::import::Format>> parse_format(const std::optional<std::string>& text);

// The SecretKind's wire text.
std::string_view kind_str(zelk::proto::SecretKind kind);

struct Parsed {
  zelk::import::ImportBatch batch;
  Seen seen;
};

// Reads the file at `canonical` (never through a final symbolic link), notes
// what was read and parses it, as one job on the blocking pool. Engine errors
// become local errors with the codes import_io, import_too_large,
// import_unknown_format, import_encrypted and import_malformed.
asio::awaitable<Result<Parsed>> parse(std::filesystem::path canonical, std::optional<zelk::import::Format> format);

// Overwrites the file at `canonical` with zeros, flushes it to the disk and
// removes it, provided it is still the regular file of `seen` (same device and
// inode); a symbolic link, another kind of entry or another file is refused
// with nothing written. The error is the short description of the failure.
// Blocks the calling thread.
std::expected<void, std::string> shred(const std::filesystem::path& canonical, const Seen& seen);

}  // namespace orvanta::import
