// Parses arbitrary bytes as both value trees, and when they parse, writes
// them back and parses the output again: it must read and give the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zelk/proto/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelk::proto::json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool argument : {false, true}) {
    auto v = argument ? parse_argument(text) : parse_reply(text);
    if (!v) {
      (void)v.error().to_string();
      continue;
    }
    (void)describe(*v);
    const std::string once = to_string(*v);
    auto again = argument ? parse_argument(once) : parse_reply(once);
    if (!again || to_string(*again) != once) std::abort();
  }
  return 0;
}
