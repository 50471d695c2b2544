#pragma once
// The import engine's entry points: read an export file, recognise its
// format, parse it and assemble the batch of importable items.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "zelk/import/error.hpp"
#include "zelk/import/format.hpp"
#include "zelk/import/item.hpp"
#include "zelk/vault/secret_buffer.hpp"

namespace zelk::import {

// The largest export file read: 256 MiB.
inline constexpr std::uint64_t kMaxFileSize = 268'435'456;

// Reads the whole regular file at `path` (following symbolic links), at most
// `limit` bytes; a larger file is TooLarge. Only regular files are read.
std::expected<vault::SecretBuffer, ImportError> read_file(const std::filesystem::path& path,
                                                          std::uint64_t limit = kMaxFileSize);
// The same for a file the caller has opened already (the descriptor stays
// open and is read from its current offset).
std::expected<vault::SecretBuffer, ImportError> read_open_file(int fd, std::uint64_t limit = kMaxFileSize);

// The format of an export by its first bytes, its leading white space, its
// path's extension and its header line.
std::expected<Format, ImportError> detect(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Parses an export already in memory into a batch with final names and
// purposes.
std::expected<ImportBatch, ImportError> parse_bytes(std::span<const std::uint8_t> bytes, Format format);

// Reads, detects (when no format is given) and parses an export file. The
// file buffer is wiped before it is released. Blocks the calling thread.
std::expected<ImportBatch, ImportError> parse_path(const std::filesystem::path& path,
                                                   std::optional<Format> format = std::nullopt);

// The purpose text of an imported entry.
std::string purpose_text(std::string_view title, Format format);

}  // namespace zelk::import
