// Message parsing of the browser host: any bytes give a request or
// "malformed", never a crash; a message that parses has the id the probe finds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zelk/browser_host/messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto envelope = zelk::browser_host::parse_message(bytes);
  auto probed = zelk::browser_host::probe_id(bytes);
  if (envelope && (!probed || *probed != envelope->id)) std::abort();
  return 0;
}
