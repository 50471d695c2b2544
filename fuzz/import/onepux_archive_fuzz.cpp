// A whole 1PUX file through the import engine: the input is export.data,
// packed into a valid archive (stored or deflated, per the first byte) so
// that mutations reach the document walk and the batch assembly rather than
// stopping at the zip layer's CRC check. Every item gets a valid, distinct
// name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_set>

#include "zelk/import/import.hpp"
#include "zelk/import/naming.hpp"
#include "zip_writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string doc(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::uint16_t method = (data[0] & 1) ? 8 : 0;
  using zelk::import::testing::ZipMember;
  ZipMember readme{.name = "readme.txt", .data = "x", .method = 0, .flags = 0, .crc = {}, .uncompressed = {}};
  ZipMember member{.name = "export.data", .data = doc, .method = method, .flags = 0, .crc = {}, .uncompressed = {}};
  const std::string zip = zelk::import::testing::make_zip({readme, member});
  auto batch = zelk::import::parse_bytes({reinterpret_cast<const std::uint8_t*>(zip.data()), zip.size()},
                                         zelk::import::Format::OnePux);
  if (!batch) return 0;
  std::unordered_set<std::string> names;
  for (const auto& item : batch->items) {
    if (zelk::import::validate_name(item.name)) std::abort();
    if (item.name.size() > zelk::import::kMaxNameBytes) std::abort();
    if (!names.insert(item.name).second) std::abort();
  }
  return 0;
}
