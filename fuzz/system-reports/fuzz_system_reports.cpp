// Reads arbitrary bytes the way the application reads other programs'
// output: as the `zelk` tool's health report, as the release manifest, as a
// release address, and as a child's standard error to be shown. A report that
// reads is written out and read again to the same rows; a kept release
// address is always https; the shown text is always well-formed UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "doctor.hpp"
#include "process.hpp"
#include "update.hpp"
#include "zelk/vault/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto rows = orvanta::doctor::parse_report(text)) {
    auto again = orvanta::doctor::parse_report(orvanta::doctor::rows_json(*rows));
    if (!again || *again != *rows) std::abort();
  }

  auto https = [](std::string_view url) {
    if (url.size() < 8) return false;
    for (std::size_t i = 0; i < 8; ++i) {
      const char c = url[i] >= 'A' && url[i] <= 'Z' ? static_cast<char>(url[i] - 'A' + 'a') : url[i];
      if (c != "https://"[i]) return false;
    }
    return true;
  };
  const auto status = orvanta::update::evaluate(text, "1.7.1", "orvanta.dev");
  if (status.update_available && !status.checked) std::abort();
  if (status.url && !https(*status.url)) std::abort();
  if (auto page = orvanta::update::release_page(text, "orvanta.dev"); page && !https(*page)) std::abort();

  const std::string shown = orvanta::process::lossy_utf8(text);
  if (!zelk::vault::text::is_valid_utf8(shown)) std::abort();
  if (zelk::vault::text::is_valid_utf8(text) && shown != text) std::abort();
  return 0;
}
