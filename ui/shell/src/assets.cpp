#include "assets.hpp"

#include <zlib.h>

#include <algorithm>

namespace orvanta::assets {

std::expected<Bundle, std::string> Bundle::unpack(std::span<const PackedFile> packed) {
  Bundle b;
  b.files_.reserve(packed.size());
  for (const auto& p : packed) {
    File f{p.path, p.content_type, std::vector<unsigned char>(p.size)};
    uLongf len = static_cast<uLongf>(p.size);
    // uncompress() needs a non-null destination even for an empty file.
    unsigned char empty = 0;
    unsigned char* dest = p.size ? f.body.data() : &empty;
    if (uncompress(dest, &len, p.data, static_cast<uLong>(p.packed_size)) != Z_OK || len != p.size) {
      return std::unexpected(std::string("damaged embedded file ") + p.path);
    }
    b.files_.push_back(std::move(f));
  }
  std::sort(b.files_.begin(), b.files_.end(), [](const File& a, const File& c) { return a.path < c.path; });
  return b;
}

const File* Bundle::find(std::string_view path) const {
  if (path.empty() || path == "/") path = "/index.html";
  auto it = std::lower_bound(files_.begin(), files_.end(), path,
                             [](const File& f, std::string_view p) { return f.path < p; });
  if (it == files_.end() || it->path != path) return nullptr;
  return &*it;
}

}  // namespace orvanta::assets
