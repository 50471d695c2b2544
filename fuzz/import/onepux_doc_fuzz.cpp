// The 1PUX document walk on arbitrary text (the zip layer's CRC check keeps
// mutated archives from reaching it).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zelk/import/onepux.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)zelk::import::onepux::parse_document({reinterpret_cast<const char*>(data), size});
  return 0;
}
