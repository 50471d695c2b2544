// The browser host's standard input as a whole: frames of any shape through
// the message loop, with a dispatcher that echoes the request. Every outcome
// must be an exit code and well-formed reply frames, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "zelk/browser_host/loop.hpp"
#include "zelk/browser_host/replies.hpp"

using namespace zelk::browser_host;

namespace {

class Input final : public framing::Reader {
 public:
  explicit Input(std::string_view bytes) : bytes_(bytes) {}
  std::expected<std::size_t, framing::IoError> read(std::span<char> buf) override {
    // Small, uneven reads, as a pipe may give them.
    const std::size_t n = std::min({buf.size(), bytes_.size(), std::size_t{7}});
    std::memcpy(buf.data(), bytes_.data(), n);
    bytes_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view bytes_;
};

class Output final : public framing::Writer {
 public:
  std::expected<void, framing::IoError> write_all(std::string_view b) override {
    out.append(b);
    return {};
  }
  std::expected<void, framing::IoError> flush() override { return {}; }
  std::string out;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(std::string_view(reinterpret_cast<const char*>(data), size));
  Output out;
  const int code = run(
      in, out, std::nullopt,
      [](const std::string& id, Request& r) -> std::expected<std::string, HostError> {
        if (std::holds_alternative<OpenAppRequest>(r)) return std::unexpected(HostError{"daemon_unreachable", "x"});
        return ok_reply(id);
      },
      [](std::string_view) {});
  if (code != 0 && code != 1) std::abort();
  // The output is a sequence of whole frames, each at most 1 MiB.
  std::string_view rest = out.out;
  while (!rest.empty()) {
    std::uint32_t n = 0;
    if (rest.size() < 4) std::abort();
    std::memcpy(&n, rest.data(), 4);
    if (n > framing::kMaxFrame || rest.size() - 4 < n) std::abort();
    rest.remove_prefix(4 + n);
  }
  return 0;
}
