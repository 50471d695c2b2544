// The front end carried inside the program: compressed at build time, unpacked
// once at start, served by the application's scheme.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::assets {

struct PackedFile {
  const char* path;          // request path, "/index.html"
  const char* content_type;  // "text/html; charset=utf-8"
  std::size_t size;          // unpacked size
  const unsigned char* data; // zlib stream
  std::size_t packed_size;
};

// Written by the build (orvanta-embed-gen).
extern const std::span<const PackedFile> kPackedFiles;

struct File {
  std::string path;
  std::string content_type;
  std::vector<unsigned char> body;
};

class Bundle {
 public:
  // Unpacks every file; fails on a damaged stream or a size mismatch.
  static std::expected<Bundle, std::string> unpack(std::span<const PackedFile> packed);

  // The file served for a request path; "/" is the start page.
  const File* find(std::string_view path) const;
  std::span<const File> files() const { return files_; }

 private:
  std::vector<File> files_;  // sorted by path
};

}  // namespace orvanta::assets
