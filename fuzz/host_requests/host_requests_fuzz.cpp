// Request handling of the browser host against a scripted daemon. The input
// is one control byte, the message, then the daemon's replies in the order
// the host asks, each a whole reply envelope; the parts are separated by NUL
// bytes. Every outcome must be a reply the extension can read: JSON, within
// the frame limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/browser_host/daemon.hpp"
#include "zelk/browser_host/framing.hpp"
#include "zelk/browser_host/host.hpp"
#include "zelk/browser_host/messages.hpp"
#include "zelk/browser_host/replies.hpp"
#include "zelk/presence/testing.hpp"
#include "zelk/proto/json.hpp"
#include "zelk/proto/response.hpp"

namespace {

using namespace zelk::browser_host;

class ScriptedDaemon final : public Daemon {
 public:
  explicit ScriptedDaemon(std::vector<std::string_view> replies) : replies_(std::move(replies)) {}

  std::expected<zelk::proto::ResponseBody, zelk::ipc::IpcError> call(zelk::proto::Method) override {
    if (next_ >= replies_.size()) return std::unexpected(zelk::ipc::IpcError(zelk::ipc::UnexpectedResponse{}));
    auto reply = zelk::proto::read_response(replies_[next_++]);
    if (!reply) return std::unexpected(zelk::ipc::IpcError(std::move(reply.error())));
    if (!reply->outcome) return std::unexpected(zelk::ipc::IpcError(std::move(reply->outcome.error())));
    return std::move(*reply->outcome);
  }

 private:
  std::vector<std::string_view> replies_;
  std::size_t next_ = 0;
};

class ScriptedPlatform final : public Platform {
 public:
  explicit ScriptedPlatform(bool works) : works_(works) {}
  std::expected<void, PlatformError> open_app() override {
    if (works_) return {};
    return std::unexpected(PlatformError{"no session bus"});
  }

 private:
  bool works_;
};

void check_reply(std::string_view reply) {
  if (reply.size() > framing::kMaxFrame) return;  // the loop replaces it with a short error
  if (!zelk::proto::json::parse_reply(reply)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string_view> parts;
  for (;;) {
    const auto cut = rest.find('\0');
    parts.push_back(rest.substr(0, cut));
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }

  auto envelope = parse_message(parts.front());
  if (!envelope) return 0;
  ScriptedDaemon daemon({parts.begin() + 1, parts.end()});
  ScriptedPlatform platform((control & 4) == 0);
  zelk::presence::ScriptedPresence presence;
  switch (control & 3) {
    case 0: presence.push({}); break;
    case 1: presence.push(std::unexpected(zelk::presence::PresenceError{-2, "cancelled"})); break;
    case 2: presence.push(std::unexpected(zelk::presence::PresenceError{std::nullopt, "failed"})); break;
    default: break;  // no answer: the prompt fails
  }
  Host host(daemon, platform, presence, (control & 8) ? Lang::Es : Lang::En);
  auto reply = host.dispatch(envelope->id, envelope->request);
  if (reply) {
    check_reply(*reply);
  } else {
    if (reply.error().code.empty()) std::abort();
    check_reply(error_reply(envelope->id, reply.error()));
  }
  return 0;
}
