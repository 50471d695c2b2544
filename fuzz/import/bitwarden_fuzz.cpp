// The Bitwarden JSON reader on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "zelk/import/import.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)zelk::import::parse_bytes({data, size}, zelk::import::Format::BitwardenJson);
  return 0;
}
