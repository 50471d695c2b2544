// The zip reader and the 1PUX document walk on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "zelk/import/import.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)zelk::import::parse_bytes({data, size}, zelk::import::Format::OnePux);
  return 0;
}
