// The CSV readers of all three CSV formats on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "zelk/import/import.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zelk::import::Format;
  for (Format f : {Format::OnePasswordCsv, Format::BitwardenCsv, Format::BrowserCsv})
    (void)zelk::import::parse_bytes({data, size}, f);
  return 0;
}
