#pragma once
// The import engine's entry points: read an export file, recognise its
// format, parse it and assemble the batch of importable items.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "zelk/import/error.hpp"
#include "zelk/import/format.hpp"
#include "zelk/import/item.hpp"
#include "zelk/vault/secret_buffer.hpp"

namespace zelk::import {

// The largest export file read: 256 MiB.
inline constexpr std::uint64_t kMaxFileSize = 268'435'456;

// An export file's bytes, read straight into the block the readers parse (no
// pass writes it before the read), and wiped over the whole block when
// released or cleared.
class FileBuffer {
 public:
  FileBuffer() = default;
  FileBuffer(FileBuffer&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)), cap_(std::exchange(o.cap_, 0)),
        wiped_(std::exchange(o.wiped_, 0)) {}
  FileBuffer& operator=(FileBuffer&& o) noexcept {
    if (this != &o) {
      clear();
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
      cap_ = std::exchange(o.cap_, 0);
      wiped_ = std::exchange(o.wiped_, 0);
    }
    return *this;
  }
  FileBuffer(const FileBuffer&) = delete;
  FileBuffer& operator=(const FileBuffer&) = delete;
  ~FileBuffer() { clear(); }

  const char* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::string_view view() const noexcept { return {data_, size_}; }
  std::span<const std::uint8_t> bytes() const noexcept {
    return {reinterpret_cast<const std::uint8_t*>(data_), size_};
  }
  // Wipes the whole block and releases it.
  void clear() noexcept;
  // Wipes the first `n` bytes and gives their whole pages back to the
  // system; they read as zeros afterwards. The block's size stays.
  void release_front(std::size_t n) noexcept;

 private:
  friend std::expected<FileBuffer, ImportError> read_open_file(int fd, std::uint64_t limit);
  // Makes the block `cap` bytes long, keeping the first size() bytes.
  void grow(std::size_t cap);

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t cap_ = 0;
  std::size_t wiped_ = 0;  // bytes at the front wiped by release_front
};

// Reads the whole regular file at `path` (following symbolic links), at most
// `limit` bytes; a larger file is TooLarge. Only regular files are read.
std::expected<FileBuffer, ImportError> read_file(const std::filesystem::path& path, std::uint64_t limit = kMaxFileSize);
// The same for a file the caller has opened already (the descriptor stays
// open and is read from its current offset).
std::expected<FileBuffer, ImportError> read_open_file(int fd, std::uint64_t limit = kMaxFileSize);

// The format of an export by its first bytes, its leading white space, its
// path's extension and its header line.
std::expected<Format, ImportError> detect(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Parses an export already in memory into a batch with final names and
// purposes. An export whose entries would take more than `budget` bytes (by
// default entry_budget of its size) is refused with their number.
std::expected<ImportBatch, ImportError> parse_bytes(std::span<const std::uint8_t> bytes, Format format,
                                                    std::optional<std::uint64_t> budget = {});

// The two steps of parse_bytes: reading the entries (the bytes are needed
// only for this), then giving them their final names and purposes.
// `consumed` is told, as the reader goes, how many leading bytes it no
// longer reads (FileBuffer::release_front gives them back).
std::expected<ReaderOutput, ImportError> read_entries(std::span<const std::uint8_t> bytes, Format format,
                                                      std::optional<std::uint64_t> budget = {},
                                                      const Consumed& consumed = {});
ImportBatch assemble(ReaderOutput&& read, Format format);

// Reads, detects (when no format is given) and parses an export file. The
// file buffer is wiped before it is released. Blocks the calling thread.
std::expected<ImportBatch, ImportError> parse_path(const std::filesystem::path& path,
                                                   std::optional<Format> format = std::nullopt);

// The purpose text of an imported entry.
std::string purpose_text(std::string_view title, Format format);

}  // namespace zelk::import
