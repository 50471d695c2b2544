// Format detection, then the chosen reader. The first input byte picks the
// file name, so that the extension rule is exercised too.
#include <cstddef>
#include <cstdint>

#include "zelk/import/import.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const char* const kNames[] = {"export.csv", "export.1pux", "EXPORT.1PUX", ".1pux", "data.json", "noext"};
  const char* name = kNames[size == 0 ? 0 : data[0] % 6];
  auto format = zelk::import::detect(name, {data, size});
  if (format) (void)zelk::import::parse_bytes({data, size}, *format);
  return 0;
}
