// config.json as the application reads it: from text, and from the file the
// settings path names. Whatever the text, the settings read must write out
// and read back unchanged, and the file must read as the text does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "config.hpp"

namespace {

// A private settings folder for the whole run.
const std::filesystem::path& settings_dir() {
  static const std::filesystem::path dir = [] {
    char templ[] = "/tmp/zelk-fuzz-config-XXXXXX";
    const char* made = ::mkdtemp(templ);
    if (made == nullptr) std::abort();
    ::setenv("ZELK_VAULT_DIR", made, 1);
    return std::filesystem::path(made);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace config = orvanta::config;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const config::UserConfig read = config::parse(text);
  const std::string written = config::serialise(read);
  if (config::parse(written) != read) std::abort();

  const auto path = settings_dir() / "config.json";
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
  if (config::load() != read) std::abort();
  return 0;
}
