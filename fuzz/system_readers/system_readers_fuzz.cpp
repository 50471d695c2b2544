// What the programs read from the system about themselves: /proc/self/stat
// (the polkit subject), pkcheck's exit status and diagnostic, and
// /proc/self/uid_map (the browser host's namespace check). The first byte
// picks the reader; for pkcheck the next two bytes are the wait status.
#include <sys/wait.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zelk/browser_host/trust.hpp"
#include "zelk/presence/polkit.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      const auto subject = zelk::presence::subject_from_stat(text, 4242, 1000);
      // "4242,<digits>,1000" and nothing else.
      if (subject) {
        if (!subject->starts_with("4242,") || !subject->ends_with(",1000") || subject->size() <= 10) std::abort();
        const std::string_view start = std::string_view(*subject).substr(5, subject->size() - 10);
        if (start.find_first_not_of("0123456789") != std::string_view::npos) std::abort();
      }
      break;
    }
    case 1: {
      if (text.size() < 2) return 0;
      const int status = static_cast<unsigned char>(text[0]) | (static_cast<unsigned char>(text[1]) << 8);
      const auto result = zelk::presence::read_pkcheck_result(status, text.substr(2), "com.orvanta.ui.presence");
      if (result.has_value() != (WIFEXITED(status) && WEXITSTATUS(status) == 0)) std::abort();
      if (!result && result.error().message.empty()) std::abort();
      break;
    }
    default: {
      const bool initial = zelk::browser_host::trust::is_initial_uid_map(text);
      if (initial && text.find("4294967295") == std::string_view::npos) std::abort();
      break;
    }
  }
  return 0;
}
